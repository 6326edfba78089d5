#include "menubar/core/format.h"

#include <gtest/gtest.h>

#include <limits>

#include "menubar/status_fields.h"

namespace hearthold::menubar {
namespace {

const Calendar kSeoul{"Asia/Seoul"};

Format::Time at(const std::string& rfc3339) {
  auto t = Format::parse(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(Format::Time{});
}

TEST(Format, Hmm) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0:00"},
      {1, "0:01"},
      {59, "0:01"},
      {60, "0:01"},
      {61, "0:02"},
      {600, "0:10"},
      {601, "0:11"},
      {3599, "1:00"},
      {3600, "1:00"},
      {3601, "1:01"},
      {36000, "10:00"},
      {-5, "0:00"},
      {std::numeric_limits<std::int64_t>::min(), "0:00"},
      {std::numeric_limits<std::int64_t>::max(), "2562047788015215:31"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(Format::hmm(s), want) << s;
}

TEST(Format, Words) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {-1, "0초"},     {0, "0초"},          {45, "45초"},        {59, "59초"},
      {60, "1분"},     {119, "1분"},        {3599, "59분"},      {3600, "1시간"},
      {3659, "1시간"}, {3660, "1시간 1분"}, {3900, "1시간 5분"}, {90000, "25시간"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(Format::words(s), want) << s;
}

TEST(Format, Pad2) {
  EXPECT_EQ(Format::pad2(0), "00");
  EXPECT_EQ(Format::pad2(9), "09");
  EXPECT_EQ(Format::pad2(10), "10");
  EXPECT_EQ(Format::pad2(123), "123");
}

TEST(Format, Parse) {
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"2026-03-02T16:00:00+09:00", true},
      {"2026-03-02T07:00:00Z", true},
      {"2026-03-02T16:00:00.123456+09:00", true},
      {"2026-03-02T07:00:00.5Z", true},
      {"2026-03-02T16:00+09:00", false},  // no seconds
      {"2026-03-02T16:00:00", false},     // no zone
      {"2026-03-02 16:00:00Z", false},
      {"2026-03-02T16:00:00.Z", false},
      {"2026-02-30T16:00:00Z", false},
      {"2026-03-02T24:00:00Z", false},
      {"2026-03-02T16:00:00+0900", false},
      {"2026-03-02T16:00:00Zjunk", false},
      {"", false},
      {"yesterday", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::parse(c.text).has_value(), c.parses) << c.text;
  EXPECT_FALSE(Format::parse(std::nullopt));
  // The offset is honoured and the fraction kept.
  EXPECT_EQ(at("2026-03-02T16:00:00+09:00"), at("2026-03-02T07:00:00Z"));
  EXPECT_EQ(at("2026-03-02T07:00:00.5Z") - at("2026-03-02T07:00:00Z"),
            std::chrono::milliseconds(500));
}

TEST(Format, Clock) {
  EXPECT_EQ(Format::clock(at("2026-03-02T08:05:59+09:00"), kSeoul), "08:05");
  EXPECT_EQ(Format::clock(at("2026-03-02T23:59:00Z"), kSeoul), "08:59");
  EXPECT_EQ(Format::clock(at("2026-03-02T23:59:00Z"), Calendar{"UTC"}), "23:59");
  EXPECT_EQ(Format::clock(at("2026-03-02T23:59:00Z"), Calendar{"No/Such_Zone"}), "00:00");
}

TEST(Format, When) {
  const auto now = at("2026-03-02T23:50:00+09:00");  // a Monday
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"2026-03-02T23:55:00+09:00", "오늘 23:55"},
      {"2026-03-02T00:00:00+09:00", "오늘 00:00"},
      {"2026-03-03T00:05:00+09:00", "내일 00:05"},  // across midnight
      {"2026-03-02T15:05:00Z", "내일 00:05"},       // the same moment in UTC
      {"2026-03-03T23:59:59+09:00", "내일 23:59"},
      {"2026-03-04T08:00:00+09:00", "3월 4일 (수) 08:00"},
      {"2026-03-01T08:00:00+09:00", "3월 1일 (일) 08:00"},
      {"2026-03-07T08:00:00+09:00", "3월 7일 (토) 08:00"},
      {"2027-01-01T00:00:00+09:00", "1월 1일 (금) 00:00"},
      {"bad", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::when(c.text, now, kSeoul), c.want) << *c.text;
  EXPECT_EQ(Format::when("2025-03-05T08:00:00+09:00", at("2025-03-01T12:00:00+09:00"), kSeoul),
            "3월 5일 (수) 08:00");
}

TEST(Format, Ago) {
  const auto now = at("2026-03-02T16:00:00+09:00");
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"2026-03-02T16:10:00+09:00", "방금"},  // future
      {"2026-03-02T16:00:00+09:00", "방금"},
      {"2026-03-02T15:59:01+09:00", "방금"},
      {"2026-03-02T15:59:00.6+09:00", "방금"},    // 59.4 s rounds to 59
      {"2026-03-02T15:59:00.5+09:00", "1분 전"},  // 59.5 s rounds away from zero
      {"2026-03-02T15:59:00+09:00", "1분 전"},
      {"2026-03-02T15:00:01+09:00", "59분 전"},
      {"2026-03-02T15:00:00+09:00", "1시간 전"},
      {"2026-03-01T16:00:01+09:00", "23시간 전"},  // 86399 s
      {"2026-03-01T16:00:00+09:00", "1일 전"},     // 86400 s
      {"2026-02-20T16:00:00+09:00", "10일 전"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::ago(c.text, now), c.want) << c.text;
  EXPECT_FALSE(Format::ago("2026-03-02", now));
  EXPECT_FALSE(Format::ago(std::nullopt, now));
}

TEST(Format, AppLine) {
  const auto now = at("2026-03-02T16:00:00+09:00");
  struct Case {
    AppFields app;
    std::string want;
  };
  const Case cases[] = {
      {{"r", "Roblox", true, 3900, false, "", {}}, "Roblox · 남은 1시간 5분"},
      {{"r", "Roblox", false, 0, false, "", {}}, "Roblox · 남은 0초"},
      {{"r", "Roblox", false, -1, false, "", {}}, "Roblox · 무제한"},
      {{"r", "Roblox", false, 0, true, "daily", "2026-03-03T08:00:00+09:00"},
       "Roblox · 오늘 끝 · 내일 08:00"},
      {{"r", "Roblox", false, 0, true, "daily", {}}, "Roblox · 오늘 끝"},
      {{"r", "Roblox", false, 0, true, "weekly", "2026-03-09T00:00:00+09:00"},
       "Roblox · 이번 주 끝 · 3월 9일 (월) 00:00"},
      {{"r", "Roblox", false, 0, true, "day_off", "garbage"}, "Roblox · 쉬는 날"},
      {{"r", "Roblox", false, 0, true, "schedule", "2026-03-02T18:00:00+09:00"},
       "Roblox · 쉬는 시간 · 오늘 18:00"},
      {{"r", "Roblox", false, -1, true, "", {}}, "Roblox · 오늘 끝"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::appLine(c.app, now, kSeoul), c.want);
}

}  // namespace
}  // namespace hearthold::menubar
