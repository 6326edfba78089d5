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
  if (view.state.kind == TitleState::Kind::daemonDown) return TrayLayout::markStruck;
  return TrayLayout::titleAlone;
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
  const double side = std::min(box.width(), h);
  const double scale = side / VexilMark::kSize;
  // The mark's square: at the left beside a title, else centred.
  const QPointF markAt(layout == TrayLayout::markAndTitle ? 0 : (box.width() - side) / 2,
                       (h - side) / 2);

  double textLeft = 0;
  if (layout != TrayLayout::titleAlone) {
    painter.save();
    painter.translate(markAt);
    painter.scale(scale, scale);
    VexilMark::draw(painter, colors.tint, false, view.icon.dimmed, false);
    if (layout == TrayLayout::markStruck) {
      // A bar across the middle, cleared around so it reads on the dimmed shield.
      QColor full = colors.tint;
      full.setAlphaF(1.0f);
      painter.setPen(Qt::NoPen);
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      painter.setBrush(Qt::black);
      painter.drawRoundedRect(QRectF(1.5, 7.0, 15.0, 4.0), 1.5, 1.5);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter.setBrush(full);
      painter.drawRoundedRect(QRectF(2.5, 7.8, 13.0, 2.4), 1.2, 1.2);
    }
    painter.restore();
    textLeft = side + h * 0.15;
  }
  if (layout == TrayLayout::markAndTitle || layout == TrayLayout::titleAlone) {
    const QString text = QString::fromStdString(*view.title);
    const double width = box.width() - textLeft - 1;
    painter.setPen(titleColor(view, colors));
    const bool square = layout == TrayLayout::titleAlone;
    // A block word too wide for a square box goes on two lines ("쉬는" over "날").
    const qsizetype space = text.indexOf(u' ');
    if (square && space > 0) {
      const QStringList lines{text.left(space), text.mid(space + 1)};
      const QString widest = lines[0].size() >= lines[1].size() ? lines[0] : lines[1];
      const QFont font = fittingFont(widest, width, static_cast<int>(h * 0.46));
      painter.setFont(font);
      const double lineHeight = QFontMetricsF(font).height() * 0.92;
      const double top = (h - 2 * lineHeight) / 2;
      for (int i = 0; i < 2; ++i) {
        painter.drawText(QRectF(textLeft, top + i * lineHeight, width, lineHeight), Qt::AlignCenter,
                         lines[i]);
      }
    } else {
      painter.setFont(fittingFont(text, width, static_cast<int>(h * 0.6)));
      painter.drawText(QRectF(textLeft, 0, width, h),
                       Qt::AlignVCenter | (square ? Qt::AlignHCenter : Qt::AlignLeft), text);
    }
  }
  // The dots sit where they sit on the mark, over whatever fills the box.
  painter.save();
  painter.translate(markAt);
  painter.scale(scale, scale);
  VexilMark::drawDots(painter, colors.tint, view.icon.offline, view.icon.update);
  painter.restore();
  painter.end();
  return image;
}

}  // namespace hearthold::menubar
