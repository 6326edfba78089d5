#include "menubar/core/title_state.h"

#include <gtest/gtest.h>

#include "menubar/status_fields.h"

namespace hearthold::menubar {
namespace {

AppFields limited(std::int64_t remaining) { return {"a", "A", false, remaining, false, "", {}}; }
AppFields blocked(std::string reason, std::int64_t remaining = 0) {
  return {"b", "B", false, remaining, true, std::move(reason), {}};
}

TEST(TitleState, FromPicksTheMostConstrainedApplication) {
  struct Case {
    std::string name;
    std::vector<AppFields> apps;
    TitleState want;
  };
  const Case cases[] = {
      {"no applications", {}, TitleState::unlimited()},
      {"all unlimited", {limited(-1), limited(-5)}, TitleState::unlimited()},
      {"least time wins", {limited(1200), limited(300)}, TitleState::timeLeft(300)},
      {"unlimited loses to limited", {limited(-1), limited(7200)}, TitleState::timeLeft(7200)},
      {"zero first keeps the title", {limited(0), blocked("daily")}, TitleState::timeLeft(0)},
      {"blocked first wins equal keys",
       {blocked("daily"), limited(0)},
       TitleState::stopped("daily")},
      {"blocked with negative remaining",
       {limited(-1), limited(60), blocked("weekly", -1)},
       TitleState::stopped("weekly")},
      {"first of two blocked",
       {blocked("schedule"), blocked("day_off")},
       TitleState::stopped("schedule")},
  };
  for (const auto& c : cases) {
    wire::StatusResponse r = StatusFields{"now", c.apps, std::nullopt};
    EXPECT_EQ(TitleState::from(r), c.want) << c.name;
  }
}

TEST(TitleState, Text) {
  struct Case {
    TitleState state;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {TitleState::timeLeft(300), "0:05"},
      {TitleState::timeLeft(0), "0:00"},
      {TitleState::timeLeft(3601), "1:01"},
      {TitleState::stopped("day_off"), "쉬는 날"},
      {TitleState::stopped("schedule"), "쉬는 시간"},
      {TitleState::stopped("daily"), "끝"},
      {TitleState::stopped("weekly"), "끝"},
      {TitleState::stopped(""), "끝"},
      {TitleState::daemonDown(), "—"},
      {TitleState::unlimited(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.state.text(), c.want);
}

}  // namespace
}  // namespace hearthold::menubar
