#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "config/config.h"
#include "tools_rig.h"

namespace hearthold::cmd {
namespace {

TEST(DurationText, HoursMinutesSecondsAndUnlimited) {
  struct Case {
    std::int64_t s;
    std::string hms, limit, remaining;
  };
  const std::vector<Case> cases = {
      {0, "0:00:00", "무제한", "0:00:00"},
      {3909, "1:05:09", "1:05:09", "1:05:09"},
      {18000, "5:00:00", "5:00:00", "5:00:00"},
      {360059, "100:00:59", "100:00:59", "100:00:59"},
      {-1, "", "무제한", "무제한"},
  };
  for (const auto& c : cases) {
    if (c.s >= 0) {
      EXPECT_EQ(hms(c.s), c.hms) << c.s;
    }
    EXPECT_EQ(limit(c.s), c.limit) << c.s;
    EXPECT_EQ(remaining(c.s), c.remaining) << c.s;
  }
  EXPECT_EQ(yesNo(true), "예");
  EXPECT_EQ(yesNo(false), "아니오");
}

TEST(SyncLine, LocalOnlineOfflineAndErrors) {
  wire::SyncStatus s;
  s.server_url = "https://p.example";
  EXPECT_EQ(syncLine(s), "미연결 (로컬 PIN 모드)");
  s.managed = true;
  s.online = true;
  s.child_name = "민지";
  s.policy_version = 7;
  s.last_success_at = "2026-03-02T16:00:00+09:00";
  EXPECT_EQ(syncLine(s),
            "연결됨 · https://p.example · 자녀 민지 · 정책 v7 · 마지막 동기화 "
            "2026-03-02T16:00:00+09:00");
  s.online = false;
  s.last_success_at.reset();
  s.last_error = "network: timeout";
  EXPECT_EQ(syncLine(s),
            "오프라인 · https://p.example · 자녀 민지 · 정책 v7 · 동기화 이력 없음 · 오류: "
            "network: timeout");
}

TEST(AlignColumns, WidthsCountCharactersWithTwoBlanksBetween) {
  EXPECT_EQ(alignColumns({{"앱", "실행", "x"}, {"Roblox", "아니오", "last cell is not padded"}}),
            "앱       실행   x\n"
            "Roblox  아니오  last cell is not padded\n");
}

wire::StatusResponse sampleStatus() {
  wire::StatusResponse s;
  s.machine_id = "01234567-89ab-cdef-0123-456789abcdef";
  s.machine_name = "kid-pc";
  s.now = "2026-03-02T16:00:00+09:00";
  s.pin_set = true;
  wire::AppStatus unlimited;
  unlimited.name = "Roblox";
  unlimited.running = true;
  unlimited.used_today = 3909;
  unlimited.used_week = 7200;
  unlimited.daily_seconds = 0;
  unlimited.weekly_seconds = 18000;
  unlimited.remaining = -1;
  unlimited.today = {"mon", true, 0, {}};
  wire::AppStatus windows = unlimited;
  windows.name = "Minecraft";
  windows.running = false;
  windows.daily_seconds = 3600;
  windows.remaining = 1200;
  windows.today = {"mon", true, 3600, {"08:00-12:00", "18:00-20:00"}};
  wire::AppStatus blocked = windows;
  blocked.name = "게임";
  blocked.blocked = true;
  blocked.reason = "daily";
  blocked.remaining = 0;
  blocked.today = {"mon", false, 0, {}};
  blocked.next_allowed = "2026-03-03T08:00:00+09:00";
  wire::AppStatus blocked_no_next = blocked;
  blocked_no_next.name = "Fortnite";
  blocked_no_next.today = {"mon", true, 3600, {}};
  blocked_no_next.next_allowed.reset();
  s.apps = {unlimited, windows, blocked, blocked_no_next};
  return s;
}

TEST(StatusText, HeaderAndAlignedTable) {
  EXPECT_EQ(
      statusText(sampleStatus()),
      "기기: kid-pc (01234567-89ab-cdef-0123-456789abcdef)\n"
      "시각: 2026-03-02T16:00:00+09:00\n"
      "PIN: 설정됨\n"
      "서버: 미연결 (로컬 PIN 모드)\n"
      "\n"
      "앱          실행   오늘 사용/한도         이번 주 사용/한도       잔여       상태         "
      "오늘 허용 시간대                 다음 가능\n"
      "Roblox     예    1:05:09/무제한      2:00:00/5:00:00  무제한      허용         종일      "
      "                  -\n"
      "Minecraft  아니오  1:05:09/1:00:00  2:00:00/5:00:00  0:20:00  허용         "
      "08:00-12:00, 18:00-20:00  -\n"
      "게임         아니오  1:05:09/1:00:00  2:00:00/5:00:00  0:00:00  차단(daily)  오늘 사용 "
      "불가                  2026-03-03T08:00:00+09:00\n"
      "Fortnite   아니오  1:05:09/1:00:00  2:00:00/5:00:00  0:00:00  차단(daily)  종일      "
      "                  -\n");
}

TEST(StatusText, TextsFromTheDaemonCannotFakeLinesOrTurnTheTableAround) {
  wire::StatusResponse s = sampleStatus();
  s.machine_name = "kid\n시각: 가짜";
  s.apps.resize(1);
  s.apps[0].name = "Game\u202E\x1b[2J\r";
  s.apps[0].reason = "daily\u2066x";
  s.sync.managed = true;
  s.sync.child_name = "민\u200F지";
  s.sync.server_url = "https://p.example\x07";
  s.sync.last_error = "oops\nPIN: 설정됨";
  std::string text = statusText(s);
  EXPECT_TRUE(text.starts_with("기기: kid시각: 가짜 (")) << text;
  EXPECT_NE(text.find("https://p.example · 자녀 민지 · "), std::string::npos) << text;
  EXPECT_NE(text.find(" · 오류: oopsPIN: 설정됨\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nGame[2J  "), std::string::npos) << text;
  for (std::string_view bad : {"\u202E", "\u2066", "\u200F", "\x1b", "\r", "\x07"}) {
    EXPECT_EQ(text.find(bad), std::string::npos);
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);  // 5 header lines, 2 table lines
}

TEST(ShowStatus, AsksTheConfiguredPortAndReportsFailures) {
  ToolsRig r;
  config::Config cfg = config::Default();
  cfg.port = 41999;
  ASSERT_TRUE(config::Save(cfg, r.config()));
  r.http.on("GET", "http://127.0.0.1:41999/api/status", 200, wire::encode(sampleStatus()));
  ASSERT_TRUE(showStatus(r.tools, r.dir.path(), 0));
  EXPECT_EQ(r.out.str(), statusText(sampleStatus()));
  EXPECT_EQ(r.http.requests().at(1).timeout, std::chrono::seconds(3));  // after the identity

  r.http.on("GET", "http://127.0.0.1:5000/api/status", 200, "{\"machine_id\": 5}");
  auto bad = showStatus(r.tools, r.dir.path(), 5000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("응답 파싱 실패: ", 0), 0u);

  testing::TempDir empty;
  r.http.fail("GET", "http://127.0.0.1:41777/api/status",
              base::Error("Couldn't connect to server", "net_error"));
  auto down = showStatus(r.tools, empty.path(), 0);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(),
            "데몬에 연결할 수 없습니다 (실행 중인지 확인): Couldn't connect to server");
}

}  // namespace
}  // namespace hearthold::cmd
