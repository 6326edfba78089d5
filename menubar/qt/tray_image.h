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

// How the status fits the tray host's icon box. Linux tray hosts give a square box and show
// no text beside it, so there the title replaces the mark; the update and offline dots are
// drawn over whatever fills the box.
enum class TrayLayout {
  markAndTitle,  // a wide box: mark, then the title
  titleAlone,    // a square box with time left or a block word: the title fills it
  markStruck,    // a square box while the daemon is down: the dimmed mark with a bar across
  markAlone,     // no title (no limit)
};
TrayLayout trayLayout(const StatusView& view, QSize box);

// The image for the tray host's icon box of `box` pixels.
QImage trayImage(const StatusView& view, QSize box, const TrayColors& colors);

}  // namespace hearthold::menubar
