#include "menubar/qt/tray_image.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include "menubar/qt/vexil_mark.h"

namespace hearthold::menubar {
namespace {

QColor titleColor(const StatusView& view, const TrayColors& colors) {
  switch (view.color) {
    case TitleColor::secondary:
      return colors.secondary;
    case TitleColor::ending:
      return colors.ending;
    case TitleColor::standard:
      break;
  }
  return colors.tint;
}

// The largest pixel size (at most `maxPixels`) at which `text` fits `width`.
QFont fittingFont(const QString& text, double width, int maxPixels) {
  QFont font = QGuiApplication::font();
  font.setWeight(QFont::DemiBold);
  for (int px = maxPixels; px > 6; --px) {
    font.setPixelSize(px);
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) break;
  }
  return font;
}

}  // namespace

TrayColors trayColors(const QPalette& palette) {
  bool dark = palette.color(QPalette::Window).lightness() < 128;
  QColor tint = dark ? QColor(Qt::white) : QColor(Qt::black);
  QColor secondary = tint;
  secondary.setAlphaF(0.55f);
  return {tint, secondary, QColor::fromRgb(kEndingRgb)};
}

TrayLayout trayLayout(const StatusView& view, QSize box) {
  if (!view.title) return TrayLayout::markAlone;
  if (box.width() >= 2 * box.height()) return TrayLayout::markAndTitle;
  if (view.state.kind == TitleState::Kind::timeLeft) return TrayLayout::titleAlone;
  return TrayLayout::markAlone;
}

QImage trayImage(const StatusView& view, QSize box, const TrayColors& colors) {
  box = box.expandedTo(QSize(16, 16));
  QImage image(box, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const int h = box.height();
  const TrayLayout layout = trayLayout(view, box);

  double textLeft = 0;
  if (layout != TrayLayout::titleAlone) {
    const double side = std::min(box.width(), h);
    painter.save();
    double x = layout == TrayLayout::markAlone ? (box.width() - side) / 2 : 0;
    painter.translate(x, (h - side) / 2);
    painter.scale(side / VexilMark::kSize, side / VexilMark::kSize);
    VexilMark::draw(painter, colors.tint, view.icon.offline, view.icon.dimmed, view.icon.update);
    painter.restore();
    textLeft = side + h * 0.15;
  }
  if (layout != TrayLayout::markAlone) {
    const QString text = QString::fromStdString(*view.title);
    const double width = box.width() - textLeft - 1;
    painter.setFont(fittingFont(text, width, static_cast<int>(h * 0.6)));
    painter.setPen(titleColor(view, colors));
    painter.drawText(
        QRectF(textLeft, 0, width, h),
        Qt::AlignVCenter | (layout == TrayLayout::titleAlone ? Qt::AlignHCenter : Qt::AlignLeft),
        text);
  }
  painter.end();
  return image;
}

}  // namespace hearthold::menubar
