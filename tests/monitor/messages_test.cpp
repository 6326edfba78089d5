#include <gtest/gtest.h>

#include "monitor/monitor.h"

namespace hearthold::monitor {
namespace {

base::ZonedTime at(int y, int mo, int d, int h, int mi) {
  return *base::ZonedTime::local("Asia/Seoul", y, mo, d, h, mi);
}

TEST(KorDurationTest, Table) {
  struct Case {
    std::int64_t s;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{3600, "1시간"},
                                         {7200, "2시간"},
                                         {5400, "90분"},
                                         {600, "10분"},
                                         {60, "1분"},
                                         {90, "90초"},
                                         {1, "1초"},
                                         {0, "0시간"}}) {
    EXPECT_EQ(korDuration(c.s), c.want) << c.s;
  }
}

TEST(KorWhenTest, Table) {
  const auto now = at(2026, 12, 14, 15, 30);  // a Monday
  struct Case {
    base::ZonedTime t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {at(2026, 12, 14, 16, 0), "오늘 16:00"},   {at(2026, 12, 14, 9, 5), "오늘 09:05"},
      {at(2026, 12, 15, 16, 0), "내일 16:00"},   {at(2026, 12, 15, 0, 0), "내일 00:00"},
      {at(2026, 12, 16, 16, 0), "수요일 16:00"}, {at(2026, 12, 20, 7, 0), "일요일 07:00"},
      {at(2026, 12, 21, 16, 0), "월요일 16:00"}, {at(2027, 1, 1, 0, 0), "금요일 00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(korWhen(c.t, now), c.want) << c.want;
  // Across a month end "내일" follows the calendar, not 24 hours.
  EXPECT_EQ(korWhen(at(2027, 1, 1, 8, 0), at(2026, 12, 31, 23, 59)), "내일 08:00");
}

config::App game() {
  config::App app;
  app.id = "game";
  app.name = "Game";
  app.match.path_prefix = "/Applications/Game.app/";
  for (auto d : config::kDayKeys) app.days[std::string(d)] = config::DayRule{true, 0, {}};
  return app;
}

TEST(BlockMessageTest, Table) {
  const auto now = at(2026, 12, 18, 21, 0);  // a Friday
  auto windowed = game();
  for (auto d : config::kDayKeys) windowed.days[std::string(d)].windows = {"16:00-18:00"};
  windowed.days["sat"].enabled = false;
  windowed.days["sun"].enabled = false;
  auto day_off = game();
  day_off.days["fri"].enabled = false;
  auto never = game();
  for (auto d : config::kDayKeys) never.days[std::string(d)].enabled = false;
  auto later_today = game();
  later_today.days["fri"].windows = {"22:00-23:00"};

  auto verdict = [](std::string reason) {
    policy::Verdict v;
    v.blocked = true;
    v.reason = std::move(reason);
    return v;
  };
  struct Case {
    config::App app;
    std::string reason, want;
  };
  const std::vector<Case> cases = {
      {game(), "daily", "오늘 사용 시간이 끝났어요"},
      {game(), "weekly", "이번 주 사용 시간이 끝났어요"},
      {game(), "maintenance", "지금은 사용할 수 없어요"},
      {windowed, "schedule", "지금은 사용할 수 있는 시간이 아니에요 (다음 가능: 월요일 16:00)"},
      {later_today, "schedule", "지금은 사용할 수 있는 시간이 아니에요 (다음 가능: 오늘 22:00)"},
      {day_off, "day_off", "오늘은 Game 사용이 허용되지 않은 날이에요 (다음 가능: 내일 00:00)"},
      {never, "day_off", "오늘은 Game 사용이 허용되지 않은 날이에요"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockMessage(c.app, now, verdict(c.reason)), c.want) << c.reason;
  }
}

}  // namespace
}  // namespace hearthold::monitor
