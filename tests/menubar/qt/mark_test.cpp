#include <gtest/gtest.h>

#include "menubar/qt/tray_image.h"
#include "menubar/qt/vexil_mark.h"
#include "tests/menubar/qt/qt_harness.h"

namespace hearthold::menubar {
namespace {

constexpr int kScale = 8;  // pixels per point
constexpr int kPixels = static_cast<int>(VexilMark::kSize) * kScale;

int alphaAt(const QImage& image, double xPt, double yPt) {
  return qAlpha(image.pixel(static_cast<int>(xPt * kScale), static_cast<int>(yPt * kScale)));
}

// A point of the design grid, in points of the 18-point mark.
QPointF design(double x, double y) {
  return {9 + (x - 32) * VexilMark::k, 9 + (y - 32) * VexilMark::k};
}

TEST(VexilMark, ShieldWithTheFigureCutOut) {
  testing::qtApp();
  QImage mark = VexilMark::statusImage(false, false, false, kPixels);
  ASSERT_EQ(mark.size(), QSize(kPixels, kPixels));
  struct Case {
    const char* where;
    QPointF at;
    int alpha;
  };
  const Case cases[] = {
      {"corner of the box", {0.3, 0.3}, 0},
      {"shield left of the figure", design(18, 32), 255},
      {"shield near its tip", design(32, 54), 255},
      {"figure trunk", design(32, 44), 0},
      {"figure top", design(32, 12), 0},
      {"figure lowest branch", design(20, 39), 0},
      {"between branches at the edge", design(45, 35), 255},
  };
  for (const auto& c : cases) EXPECT_EQ(alphaAt(mark, c.at.x(), c.at.y()), c.alpha) << c.where;

  QImage dimmed = VexilMark::statusImage(false, true, false, kPixels);
  EXPECT_NEAR(alphaAt(dimmed, design(18, 32).x(), design(18, 32).y()), 115, 2);
  EXPECT_EQ(alphaAt(dimmed, design(32, 44).x(), design(32, 44).y()), 0);
}

TEST(VexilMark, DotsClearARing) {
  testing::qtApp();
  QImage plain = VexilMark::statusImage(false, false, false, kPixels);
  QImage offline = VexilMark::statusImage(true, false, false, kPixels);
  QImage update = VexilMark::statusImage(false, false, true, kPixels);
  QImage both = VexilMark::statusImage(true, true, true, kPixels);

  const QPointF offDot(9 + 5.5, 9 + 6), offRing = offDot - QPointF(1.9, 1.9);
  const QPointF upDot(9 - 5.5, 9 - 6), upRing = upDot + QPointF(1.9, 1.9);
  // The ring points lie on the shield: opaque without the dot, cleared with it.
  EXPECT_EQ(alphaAt(plain, offRing.x(), offRing.y()), 255);
  EXPECT_EQ(alphaAt(plain, upRing.x(), upRing.y()), 255);
  EXPECT_EQ(alphaAt(offline, offRing.x(), offRing.y()), 0);
  EXPECT_EQ(alphaAt(update, upRing.x(), upRing.y()), 0);
  EXPECT_EQ(alphaAt(offline, upRing.x(), upRing.y()), 255);
  // Each dot itself is full colour, even on a dimmed mark.
  EXPECT_EQ(alphaAt(offline, offDot.x(), offDot.y()), 255);
  EXPECT_EQ(alphaAt(update, upDot.x(), upDot.y()), 255);
  EXPECT_EQ(alphaAt(both, offDot.x(), offDot.y()), 255);
  EXPECT_EQ(alphaAt(both, upDot.x(), upDot.y()), 255);
  EXPECT_EQ(alphaAt(both, offRing.x(), offRing.y()), 0);
}

TEST(VexilMark, TintFollowsThePanel) {
  testing::qtApp();
  QPalette light, dark;
  light.setColor(QPalette::Window, QColor(240, 240, 240));
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  EXPECT_EQ(trayColors(light).tint, QColor(Qt::black));
  EXPECT_EQ(trayColors(dark).tint, QColor(Qt::white));
  EXPECT_EQ(trayColors(dark).ending, QColor(0xD9, 0x77, 0x06));
  QImage white = VexilMark::statusImage(false, false, false, kPixels, Qt::white);
  QPointF p = design(18, 32);
  EXPECT_EQ(white.pixel(p.x() * kScale, p.y() * kScale), qRgba(255, 255, 255, 255));
}

// Counts pixels close to `rgb` (ignoring faint antialiasing).
int pixelsNear(const QImage& image, QRgb rgb) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = QColor::fromRgba(image.pixel(x, y));
      if (c.alpha() > 200 && std::abs(c.red() - qRed(rgb)) < 40 &&
          std::abs(c.green() - qGreen(rgb)) < 40 && std::abs(c.blue() - qBlue(rgb)) < 40) {
        ++n;
      }
    }
  }
  return n;
}

TEST(TrayImage, ShowsTheTimeLeftInWideAndSquareBoxes) {
  testing::qtApp();
  const TrayColors colors{Qt::black, QColor(0, 0, 0, 140), QColor::fromRgb(kEndingRgb)};
  StatusView ending;
  ending.state = TitleState::timeLeft(540);
  ending.title = "0:09";
  ending.color = TitleColor::ending;
  StatusView plenty = ending;
  plenty.state = TitleState::timeLeft(3900);
  plenty.title = "1:05";
  plenty.color = TitleColor::standard;
  StatusView unlimited;
  unlimited.state = TitleState::unlimited();
  StatusView stopped;
  stopped.state = TitleState::stopped("day_off");
  stopped.title = "쉬는 날";
  stopped.color = TitleColor::secondary;

  EXPECT_EQ(trayLayout(plenty, {72, 24}), TrayLayout::markAndTitle);
  EXPECT_EQ(trayLayout(plenty, {24, 24}), TrayLayout::titleAlone);
  EXPECT_EQ(trayLayout(stopped, {24, 24}), TrayLayout::markAlone);
  EXPECT_EQ(trayLayout(stopped, {72, 24}), TrayLayout::markAndTitle);
  EXPECT_EQ(trayLayout(unlimited, {72, 24}), TrayLayout::markAlone);

  // Amber text only when ten minutes or less remain, in either box.
  for (QSize box : {QSize(72, 24), QSize(24, 24)}) {
    EXPECT_GT(pixelsNear(trayImage(ending, box, colors), kEndingRgb), 3) << box.width();
    EXPECT_EQ(pixelsNear(trayImage(plenty, box, colors), kEndingRgb), 0) << box.width();
  }
  // In a wide box the mark stays at the left; the text sits right of it.
  QImage wide = trayImage(plenty, {72, 24}, colors);
  EXPECT_EQ(qAlpha(wide.pixel(12 * 24 / 18, 12)), 255);  // the shield
  int rightInk = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 30; x < 72; ++x) rightInk += qAlpha(wide.pixel(x, y)) > 128;
  EXPECT_GT(rightInk, 20);
}

}  // namespace
}  // namespace hearthold::menubar
