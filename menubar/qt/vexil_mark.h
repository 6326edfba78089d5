#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <array>

namespace hearthold::menubar {

// The Hearthold mark: a shield with the 16-point figure cut out, plus optional dots (lower
// right: offline; upper left: update available). Drawn as a mask in one colour, so the
// caller tints it for a light or a dark panel. Stateless.
struct VexilMark {
  // Corners of the cut-out figure on a 64 × 64 design grid (x right, y down).
  static const std::array<QPointF, 16> vexilPoints;
  // Points per design unit of the shield (15/52).
  static constexpr double k = 15.0 / 52.0;
  // The mark's box in points.
  static constexpr double kSize = 18.0;

  // Shield and figure as one path to be filled with the even-odd rule, centred on `m`,
  // in points.
  static QPainterPath path(QPointF m);
  // Draws the 18 × 18 point mark into `painter` with its top left at the origin (the
  // caller scales). `tint` at full alpha, or at 0.45 when dimmed.
  static void draw(class QPainter& painter, const QColor& tint, bool offline, bool dimmed,
                   bool update);
  // Only the dots, in the same 18-point frame, over whatever the painter holds already.
  static void drawDots(class QPainter& painter, const QColor& tint, bool offline, bool update);
  // A `pixels` × `pixels` image of the mark, transparent around it.
  static QImage statusImage(bool offline, bool dimmed, bool update, int pixels,
                            const QColor& tint = Qt::black);
};

}  // namespace hearthold::menubar
