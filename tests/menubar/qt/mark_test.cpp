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
  EXPECT_EQ(trayLayout(stopped, {72, 24}), TrayLayout::markAndTitle);
  EXPECT_EQ(trayLayout(unlimited, {72, 24}), TrayLayout::markAlone);
  EXPECT_EQ(trayLayout(unlimited, {24, 24}), TrayLayout::markAlone);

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

// Linux tray hosts give a square box and show no text beside it: there a blocked app and a
// stopped daemon must not look like "no limit", and the dots must stay.
TEST(TrayImage, SquareBoxKeepsStatesApartAndTheDots) {
  testing::qtApp();
  const TrayColors colors{Qt::black, QColor(0, 0, 0, 140), QColor::fromRgb(kEndingRgb)};
  const QSize square(24, 24);
  auto view = [](TitleState state, std::optional<std::string> title, TitleColor color) {
    StatusView v;
    v.state = std::move(state);
    v.title = std::move(title);
    v.color = color;
    v.icon.dimmed = v.state.kind == TitleState::Kind::daemonDown;
    return v;
  };
  const StatusView unlimited = view(TitleState::unlimited(), std::nullopt, TitleColor::standard);
  const QImage plain = trayImage(unlimited, square, colors);
  struct Case {
    const char* name;
    StatusView view;
    TrayLayout layout;
  };
  const Case cases[] = {
      {"daily", view(TitleState::stopped("daily"), "끝", TitleColor::secondary),
       TrayLayout::titleAlone},
      {"day off", view(TitleState::stopped("day_off"), "쉬는 날", TitleColor::secondary),
       TrayLayout::titleAlone},
      {"schedule", view(TitleState::stopped("schedule"), "쉬는 시간", TitleColor::secondary),
       TrayLayout::titleAlone},
      {"daemon down", view(TitleState::daemonDown(), "—", TitleColor::secondary),
       TrayLayout::markStruck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayLayout(c.view, square), c.layout);
    const QImage image = trayImage(c.view, square, colors);
    EXPECT_NE(image, plain);
    int ink = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) ink += qAlpha(image.pixel(x, y)) > 60;
    EXPECT_GT(ink, 20) << "something readable fills the box";
  }
  // The daemon-down bar crosses the dimmed shield at full strength.
  const double px = 24 / VexilMark::kSize;
  const StatusView down = cases[3].view;
  EXPECT_EQ(qAlpha(trayImage(down, square, colors).pixel(4.5 * px, 9 * px)), 255);
  EXPECT_NEAR(qAlpha(trayImage(down, {72, 24}, colors).pixel(4.5 * px, 9 * px)), 115, 3)
      << "a wide box shows the dash beside the mark instead";

  // Both dots, over the time and over a block word alike (a larger box, so single pixels
  // lie well inside the dot and its ring).
  const double px2 = 48 / VexilMark::kSize;
  const QPointF offDot(9 + 5.5, 9 + 6), upDot(9 - 5.5, 9 - 6);
  StatusView timed = view(TitleState::timeLeft(3900), "1:05", TitleColor::standard);
  for (StatusView v : {timed, cases[1].view, cases[3].view}) {
    SCOPED_TRACE(*v.title);
    v.icon.offline = v.icon.update = true;
    const QImage image = trayImage(v, {48, 48}, colors);
    auto alpha = [&](QPointF pt) { return qAlpha(image.pixel(pt.x() * px2, pt.y() * px2)); };
    EXPECT_EQ(alpha(offDot), 255) << "offline dot";
    EXPECT_EQ(alpha(upDot), 255) << "update dot";
    EXPECT_EQ(alpha(offDot - QPointF(2.6, 0)), 0) << "ring around the offline dot";
    EXPECT_EQ(alpha(upDot + QPointF(2.6, 0)), 0) << "ring around the update dot";
  }
}

}  // namespace
}  // namespace hearthold::menubar
