#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QSize>

#include "menubar/core/controller.h"

namespace hearthold::menubar {

// The colours of the status item on the current panel.
struct TrayColors {
  QColor tint;       // the mark and a standard title
  QColor secondary;  // stopped and daemon-down titles
  QColor ending;     // ten minutes or less
};

// Dark text on a light panel, light text on a dark one, read from the palette's window
// colour, which follows the desktop theme.
TrayColors trayColors(const QPalette& palette);

// How a tray host without text beside its icons still shows the time left.
enum class TrayLayout {
  markAndTitle,  // a wide box: mark, then the title
  titleAlone,    // a square box while time is limited: the title fills it
  markAlone,
};
TrayLayout trayLayout(const StatusView& view, QSize box);

// The image for the tray host's icon box of `box` pixels.
QImage trayImage(const StatusView& view, QSize box, const TrayColors& colors);

}  // namespace hearthold::menubar
