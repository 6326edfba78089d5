#include "base/zoned_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/logger.h"
#include "fakes/fakes.h"

namespace hearthold::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point unixTime(std::int64_t s) { return system_clock::time_point(seconds(s)); }

ZonedTime at(std::string_view zone, int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  auto t = ZonedTime::local(zone, y, mo, d, h, mi, s);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
  return t.value_or(ZonedTime());
}

TEST(ZonedTime, ReadsCalendarInItsZone) {
  // 2026-12-16T00:30:00Z is a Wednesday morning in Seoul and still Tuesday in New York.
  auto seoul = ZonedTime::in(unixTime(1797381000), "Asia/Seoul");
  ASSERT_TRUE(seoul.has_value());
  EXPECT_EQ(seoul->rfc3339(), "2026-12-16T09:30:00+09:00");
  EXPECT_EQ(seoul->date(), (CivilDate{2026, 12, 16}));
  EXPECT_EQ(seoul->weekday(), Weekday::Wednesday);
  EXPECT_EQ(seoul->minuteOfDay(), 9 * 60 + 30);
  EXPECT_EQ(seoul->utcOffsetSeconds(), 32400);
  EXPECT_EQ(seoul->unix(), 1797381000);
  EXPECT_EQ(seoul->zoneName(), "Asia/Seoul");
  EXPECT_EQ(seoul->rfc3339Utc(), "2026-12-16T00:30:00Z");

  auto ny = ZonedTime::in(unixTime(1797381000), "America/New_York");
  ASSERT_TRUE(ny.has_value());
  EXPECT_EQ(ny->rfc3339(), "2026-12-15T19:30:00-05:00");
  EXPECT_EQ(ny->weekday(), Weekday::Tuesday);

  EXPECT_EQ(ZonedTime::utc(unixTime(0)).rfc3339(), "1970-01-01T00:00:00Z");
}

TEST(ZonedTime, WholeSecondsRoundDownAndMillisecondsAreKept) {
  auto t = ZonedTime::utc(unixTime(1797381000) + milliseconds(987));
  EXPECT_EQ(t.unix(), 1797381000);
  EXPECT_EQ(t.rfc3339(), "2026-12-16T00:30:00Z");
  EXPECT_EQ(t.rfc3339UtcMillis(), "2026-12-16T00:30:00.987Z");

  auto before_epoch = ZonedTime::utc(unixTime(0) - milliseconds(1));
  EXPECT_EQ(before_epoch.unix(), -1);
  EXPECT_EQ(before_epoch.rfc3339UtcMillis(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(before_epoch.date(), (CivilDate{1969, 12, 31}));
}

TEST(ZonedTime, ZoneLookup) {
  auto bad = ZonedTime::in(unixTime(0), "Mars/Olympus_Mons");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unknown time zone \"Mars/Olympus_Mons\"");

  EXPECT_TRUE(ZonedTime::in(unixTime(0), "").has_value());

  testing::FakeWallClock clock(unixTime(1797381000), "Europe/Berlin");
  auto now = ZonedTime::now(clock);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->rfc3339(), "2026-12-16T01:30:00+01:00");

  EXPECT_FALSE(ZonedTime::local("Asia/Seoul", 2026, 2, 30).has_value());
  EXPECT_FALSE(ZonedTime::local("Asia/Seoul", 2026, 1, 1, 24).has_value());
}

TEST(ZonedTime, DaysAcrossDaylightSavingChanges) {
  // New York: 2024-03-10 has 23 hours (02:00 → 03:00), 2024-11-03 has 25 (02:00 → 01:00).
  ZonedTime spring = at("America/New_York", 2024, 3, 10, 12);
  EXPECT_EQ(spring.midnight().rfc3339(), "2024-03-10T00:00:00-05:00");
  EXPECT_EQ(spring.midnight().addDays(1).point() - spring.midnight().point(), hours(23));
  EXPECT_EQ(spring.addDays(-1).rfc3339(), "2024-03-09T12:00:00-05:00");
  // A wall-clock time in the skipped hour resolves to the moment of the change.
  EXPECT_EQ(spring.atMinuteOfDay(2 * 60 + 30).rfc3339(), "2024-03-10T03:00:00-04:00");
  EXPECT_EQ(spring.atMinuteOfDay(16 * 60).rfc3339(), "2024-03-10T16:00:00-04:00");
  EXPECT_EQ(spring.atMinuteOfDay(1440).rfc3339(), "2024-03-11T00:00:00-04:00");

  ZonedTime fall = at("America/New_York", 2024, 11, 3, 23, 59);
  EXPECT_EQ(fall.point() - fall.midnight().point(), hours(24) + std::chrono::minutes(59));
  EXPECT_EQ(fall.minuteOfDay(), 23 * 60 + 59);
  // 01:30 happens twice; the earlier (daylight) one is taken.
  EXPECT_EQ(fall.atMinuteOfDay(90).rfc3339(), "2024-11-03T01:30:00-04:00");
  EXPECT_EQ(fall.addDays(1).rfc3339(), "2024-11-04T23:59:00-05:00");

  // Santiago skips midnight itself (00:00 → 01:00 on 2024-09-08): the day starts at 01:00.
  ZonedTime santiago = at("America/Santiago", 2024, 9, 8, 12);
  EXPECT_EQ(santiago.midnight().rfc3339(), "2024-09-08T01:00:00-03:00");
  EXPECT_EQ(santiago.midnight().date(), (CivilDate{2024, 9, 8}));
  EXPECT_EQ(santiago.atDate(CivilDate{2024, 9, 9}).rfc3339(), "2024-09-09T00:00:00-03:00");
}

TEST(LocalZone, TZValuesNameZonesAsTheCLibraryReadsThem) {
  struct Case {
    std::string tz;
    std::optional<std::string> zone;
  };
  const Case cases[] = {
      {"Asia/Seoul", "Asia/Seoul"},
      {":Asia/Seoul", "Asia/Seoul"},
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {":/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"", "UTC"},
      {"UTC", "UTC"},
      {"KST-9", std::nullopt},
      {"Nowhere/City", std::nullopt},
      {"/etc/hosts", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zoneFromTZ(c.tz), c.zone) << c.tz;
}

// The empty zone name, the system clock's zone and the log stamps all read localZone().
TEST(LocalZone, EmptyZoneNameAndLogStampsUseIt) {
  const auto& zone = localZone();
  ASSERT_FALSE(zone.name.empty());
  const auto t = std::chrono::system_clock::now();
  auto local = ZonedTime::in(t, "");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->zoneName(), zone.name);
  auto named = ZonedTime::in(t, zone.name);
  ASSERT_TRUE(named);
  EXPECT_EQ(localStamp(t),
            base::format("%04d/%02d/%02d %02d:%02d:%02d", named->date().year, named->date().month,
                         named->date().day, named->hour(), named->minute(), named->second()));
}

TEST(CivilDate, CalendarArithmetic) {
  EXPECT_EQ((CivilDate{2024, 2, 28}.addDays(1)), (CivilDate{2024, 2, 29}));
  EXPECT_EQ((CivilDate{2023, 2, 28}.addDays(1)), (CivilDate{2023, 3, 1}));
  EXPECT_EQ((CivilDate{2026, 12, 31}.addDays(1)), (CivilDate{2027, 1, 1}));
  EXPECT_EQ((CivilDate{2026, 1, 1}.addDays(-1)), (CivilDate{2025, 12, 31}));
  EXPECT_EQ((CivilDate{2026, 3, 5}.text()), "2026-03-05");
  EXPECT_LT((CivilDate{2026, 3, 5}), (CivilDate{2026, 3, 6}));
}

}  // namespace
}  // namespace hearthold::base
