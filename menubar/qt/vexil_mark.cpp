#include "menubar/qt/vexil_mark.h"

#include <QPainter>

namespace hearthold::menubar {

const std::array<QPointF, 16> VexilMark::vexilPoints = {{
    {31, 10},
    {33, 10},
    {42, 22},
    {35.5, 22},
    {45, 31},
    {36, 31},
    {48, 40},
    {35, 40},
    {35, 47},
    {29, 47},
    {29, 40},
    {16, 40},
    {28, 31},
    {19, 31},
    {28.5, 22},
    {22, 22},
}};

QPainterPath VexilMark::path(QPointF m) {
  auto p = [m](double x, double y) { return QPointF(m.x() + x * k, m.y() + y * k); };
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.moveTo(p(-16, -26));
  path.lineTo(p(16, -26));
  path.cubicTo(p(19.333, -26), p(21, -24.333), p(21, -21));
  path.lineTo(p(21, 8));
  path.cubicTo(p(21, 17), p(12, 23), p(0, 26));
  path.cubicTo(p(-12, 23), p(-21, 17), p(-21, 8));
  path.lineTo(p(-21, -21));
  path.cubicTo(p(-21, -24.333), p(-19.333, -26), p(-16, -26));
  path.closeSubpath();

  path.moveTo(p(vexilPoints[0].x() - 32, vexilPoints[0].y() - 32));
  for (std::size_t i = 1; i < vexilPoints.size(); ++i) {
    path.lineTo(p(vexilPoints[i].x() - 32, vexilPoints[i].y() - 32));
  }
  path.closeSubpath();
  return path;
}

void VexilMark::draw(QPainter& painter, const QColor& tint, bool offline, bool dimmed,
                     bool update) {
  const QPointF m(kSize / 2, kSize / 2);
  QColor fill = tint;
  fill.setAlphaF(dimmed ? 0.45f : 1.0f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(path(m));

  drawDots(painter, tint, offline, update);
}

void VexilMark::drawDots(QPainter& painter, const QColor& tint, bool offline, bool update) {
  const QPointF m(kSize / 2, kSize / 2);
  QColor full = tint;
  full.setAlphaF(1.0f);
  painter.setPen(Qt::NoPen);
  auto dot = [&](QPointF centre) {
    // Clearing a wider circle first leaves a ring that separates the dot from the shield.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setBrush(Qt::black);
    painter.drawEllipse(centre, 6.5 / 2, 6.5 / 2);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(full);
    painter.drawEllipse(centre, 4.0 / 2, 4.0 / 2);
  };
  if (offline) dot(m + QPointF(5.5, 6));
  if (update) dot(m + QPointF(-5.5, -6));
}

QImage VexilMark::statusImage(bool offline, bool dimmed, bool update, int pixels,
                              const QColor& tint) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(pixels / kSize, pixels / kSize);
  draw(painter, tint, offline, dimmed, update);
  painter.end();
  return image;
}

}  // namespace hearthold::menubar
