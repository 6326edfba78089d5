// The web window on the offscreen platform against the real daemon.
#include "menubar/qt/web_window.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "tests/menubar/qt/qt_harness.h"

namespace hearthold::menubar {
namespace {

using testing::Daemon;
using testing::waitUntil;

// Plain text of the page showing now.
QString pageText(QWebEngineView* view) {
  QString text;
  bool done = false;
  view->page()->toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  waitUntil([&] { return done; });
  return text;
}

QVariant js(QWebEngineView* view, const QString& script) {
  QVariant out;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  waitUntil([&] { return done; });
  return out;
}

struct Rig {
  explicit Rig(int port)
      : storage(),
        web({"http://127.0.0.1:" + std::to_string(port), storage.path().toStdString(),
             [this](const QUrl& u) { external.push_back(u.toString().toStdString()); },
             "HeartholdTest" + std::to_string(++count)}) {}
  static inline int count = 0;
  // Waits for the page at `path` to finish loading with content.
  bool showing(const QString& path) {
    return waitUntil([&] {
      return web.view()->url().path() == path && !web.view()->page()->isLoading() &&
             !web.loadFailed();
    });
  }

  QTemporaryDir storage;
  std::vector<std::string> external;
  WebWindowController web;
};

class WebWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prepareWebEngine();
    testing::qtApp();
  }
};

TEST_F(WebWindowTest, OpensDaemonPagesAndKeepsAShowingPage) {
  int port = testing::freePort();
  Daemon daemon("one_limited.json", port);
  ASSERT_TRUE(daemon.started());
  Rig rig(port);
  QWidget* w = rig.web.window();
  EXPECT_EQ(w->windowTitle(), "Hearthold");
  EXPECT_EQ(w->minimumSize(), QSize(720, 600));
  EXPECT_EQ(w->size(), QSize(1040, 820));

  rig.web.open(daemon.url("/").toStdString());
  ASSERT_TRUE(rig.showing("/"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(rig.web.loadsStarted(), 1);
  // State the page holds must survive re-opening the same page.
  js(rig.web.view(), "window.keep = 42");

  rig.web.open(daemon.url("/settings").toStdString());
  ASSERT_TRUE(rig.showing("/settings"));
  EXPECT_EQ(rig.web.loadsStarted(), 2);
  js(rig.web.view(), "window.keep = 43");

  // Close hides; the same page opened again is not reloaded.
  w->close();
  EXPECT_FALSE(w->isVisible());
  rig.web.open(daemon.url("/settings").toStdString());
  EXPECT_TRUE(w->isVisible());
  QTest::qWait(300);
  EXPECT_EQ(rig.web.loadsStarted(), 2);
  EXPECT_EQ(js(rig.web.view(), "window.keep").toInt(), 43);
}

TEST_F(WebWindowTest, UnreachablePageUntilReload) {
  int port = testing::freePort();
  Rig rig(port);
  rig.web.open("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(waitUntil([&] { return rig.web.loadFailed(); }));
  ASSERT_TRUE(
      waitUntil([&] { return pageText(rig.web.view()).contains("데몬이 실행 중이 아니에요"); }));
  QString text = pageText(rig.web.view());
  EXPECT_TRUE(text.contains("http://127.0.0.1:" + QString::number(port))) << text.toStdString();
  EXPECT_TRUE(text.contains("메뉴의 \"설치 안내 열기\"를 확인해 주세요.")) << text.toStdString();

  // The daemon comes up: the built-in page stays until Ctrl+R.
  Daemon daemon("one_limited.json", port);
  ASSERT_TRUE(daemon.started());
  QTest::qWait(500);
  EXPECT_TRUE(rig.web.loadFailed());
  rig.web.window()->activateWindow();
  QTest::keyClick(rig.web.window(), Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(rig.showing("/"));
  EXPECT_FALSE(pageText(rig.web.view()).contains("데몬이 실행 중이 아니에요"));
}

TEST_F(WebWindowTest, LinksElsewhereGoToTheSystem) {
  int port = testing::freePort();
  Daemon daemon("one_limited.json", port);
  ASSERT_TRUE(daemon.started());
  Rig rig(port);
  rig.web.open(daemon.url("/").toStdString());
  ASSERT_TRUE(rig.showing("/"));
  const int loads = rig.web.loadsStarted();
  struct Case {
    const char* script;
    std::vector<std::string> external;
  };
  const Case cases[] = {
      {"location.href = 'https://example.com/help'", {"https://example.com/help"}},
      {"location.href = 'http://localhost:8080/'", {"http://localhost:8080/"}},
      {"location.href = 'roblox://launch'", {}},
      {"location.href = 'file:///etc/hostname'", {}},
      {"window.open('roblox://launch')", {"roblox://launch"}},
      {"window.open('https://example.org/')", {"https://example.org/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    rig.external.clear();
    js(rig.web.view(), c.script);
    if (!c.external.empty()) {
      ASSERT_TRUE(waitUntil([&] { return !rig.external.empty(); }));
    } else {
      QTest::qWait(300);
    }
    EXPECT_EQ(rig.external, c.external);
    EXPECT_EQ(rig.web.view()->url().path(), "/");
    EXPECT_EQ(rig.web.view()->url().port(), port);
  }
  EXPECT_EQ(rig.web.loadsStarted(), loads) << "the page stayed";
  // Chromium launches a mail link only from a person's click, so this one is clicked.
  rig.external.clear();
  js(rig.web.view(),
     "document.body.innerHTML = '<a id=m href=\"mailto:parent@example.com\" "
     "style=\"position:fixed;left:0;top:0;width:400px;height:400px;display:block\">m</a>'");
  QTest::mouseClick(rig.web.view()->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
  ASSERT_TRUE(waitUntil([&] { return !rig.external.empty(); }));
  EXPECT_EQ(rig.external, std::vector<std::string>{"mailto:parent@example.com"});
  EXPECT_EQ(rig.web.view()->url().path(), "/");
  // A new-window request for a daemon page loads it here.
  js(rig.web.view(), QString("window.open('http://localhost:%1/settings')").arg(port));
  ASSERT_TRUE(waitUntil([&] { return rig.web.view()->url().path() == "/settings"; }));
  EXPECT_TRUE(rig.external.empty());
}

}  // namespace
}  // namespace hearthold::menubar
