#include "menubar/core/web_rules.h"

#include <gtest/gtest.h>

namespace hearthold::menubar {
namespace {

constexpr int kPort = 41777;

TEST(WebRules, NavigationAndNewWindowDecisions) {
  struct Case {
    const char* url;
    bool daemon;
    Navigation nav;
    NewWindow win;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41777/", true, Navigation::allow, NewWindow::loadHere},
      {"http://localhost:41777/settings", true, Navigation::allow, NewWindow::loadHere},
      {"http://LOCALHOST:41777/settings", true, Navigation::allow, NewWindow::loadHere},
      {"https://127.0.0.1:41777/", true, Navigation::allow, NewWindow::loadHere},
      {"http://localhost:8080/", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"http://127.0.0.1/", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"http://127.0.0.1:80/", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"https://example.com/", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"http://127.0.0.2:41777/", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"http://evil.com@127.0.0.1:41777/", true, Navigation::allow, NewWindow::loadHere},
      {"http://127.0.0.1:41777@evil.com/", false, Navigation::handToSystem,
       NewWindow::handToSystem},
      {"mailto:parent@example.com", false, Navigation::handToSystem, NewWindow::handToSystem},
      {"about:blank", true, Navigation::allow, NewWindow::loadHere},
      {"file:///etc/passwd", false, Navigation::drop, NewWindow::handToSystem},
      {"roblox://launch", false, Navigation::drop, NewWindow::handToSystem},
      {"javascript:alert(1)", false, Navigation::drop, NewWindow::handToSystem},
      {"no-scheme-at-all", false, Navigation::drop, NewWindow::handToSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts u = splitUrl(c.url);
    EXPECT_EQ(isDaemon(u, kPort), c.daemon);
    EXPECT_EQ(navigationDecision(u, kPort), c.nav);
    EXPECT_EQ(newWindowDecision(u, kPort), c.win);
  }
  EXPECT_EQ(navigationDecision(std::nullopt, kPort), Navigation::drop);
  EXPECT_EQ(newWindowDecision(std::nullopt, kPort), NewWindow::none);
}

TEST(WebRules, OpenLoadsOnlyWhatIsNotShowing) {
  const UrlParts status = splitUrl("http://127.0.0.1:41777/");
  const UrlParts settings = splitUrl("http://127.0.0.1:41777/settings");
  struct Case {
    const char* name;
    bool failed;
    std::optional<UrlParts> current;
    UrlParts target;
    bool load;
  };
  const Case cases[] = {
      {"nothing shown yet", false, std::nullopt, status, true},
      {"same page", false, status, status, false},
      {"same page, another query", false, splitUrl("http://127.0.0.1:41777/?x=1"), status, false},
      {"status to settings", false, status, settings, true},
      {"after a failure", true, status, status, true},
      {"blank page has no host", false, splitUrl("about:blank"), status, true},
      {"localhost is another host", false, splitUrl("http://localhost:41777/"), status, true},
      {"base address without the slash", false, status, splitUrl("http://127.0.0.1:41777"), false},
      {"showing the base address, opening /", false, splitUrl("http://127.0.0.1:41777"), status,
       false},
      {"base address while settings show", false, settings, splitUrl("http://127.0.0.1:41777"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needsLoad(c.failed, c.current, c.target), c.load);
  }
}

TEST(WebRules, UnreachablePageTextsAndColours) {
  std::string page = unreachablePage("http://127.0.0.1:41777", macTexts());
  for (const char* want :
       {"<h1>데몬이 실행 중이 아니에요</h1>",
        "시간 제한을 적용하는 Hearthold 서비스(<code>http://127.0.0.1:41777</code>)에 연결할 수 "
        "없어요.",
        "잠시 뒤 ⌘R 로 다시 시도하거나, 메뉴의 \"설치 안내 열기\"를 확인해 주세요.", "15px/1.6",
        "color: #1f2937; background: #f8fafc;", "color: #e5e7eb; background: #0f172a;",
        "prefers-color-scheme: dark", "max-width: 32rem; padding: 2rem;",
        "font-size: 1.25rem; margin: 0 0 0.5rem;", "p { margin: 0.25rem 0; }",
        "code { font-size: 0.9em; }", "<meta charset=\"utf-8\">"}) {
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
  EXPECT_NE(unreachablePage("http://x/<b>", macTexts()).find("http://x/&lt;b&gt;"),
            std::string::npos);
  // On Linux the same page names Ctrl+R; nothing else changes.
  std::string onLinux = unreachablePage("http://127.0.0.1:41777", linuxTexts());
  const std::string mac = "잠시 뒤 ⌘R 로", ctrl = "잠시 뒤 Ctrl+R 로";
  EXPECT_EQ(onLinux.find("⌘"), std::string::npos);
  EXPECT_EQ(onLinux, std::string(page).replace(page.find(mac), mac.size(), ctrl));
}

}  // namespace
}  // namespace hearthold::menubar
