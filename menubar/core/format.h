#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "menubar/core/status.h"

namespace hearthold::menubar {

// The calendar in which times are shown: an IANA zone name, empty for the machine's zone.
// An unknown zone reads every field as 0 (and the weekday as Sunday) instead of failing.
struct Calendar {
  std::string zone;
};

// The Korean texts for durations, times and menu lines. Pure functions: the current time
// and the calendar are passed in, nothing is kept between calls. Thread-safe.
struct Format {
  using Time = std::chrono::system_clock::time_point;

  // "Roblox · 남은 1시간 5분", "Roblox · 오늘 끝 · 내일 08:00", "Roblox · 무제한".
  static std::string appLine(const wire::AppStatus& app, Time now, const Calendar& calendar);
  // "방금", "5분 전", "3시간 전", "2일 전"; none when the text does not parse.
  static std::optional<std::string> ago(const std::optional<std::string>& text, Time now);
  // "오늘 08:00", "내일 00:05", "3월 5일 (수) 08:00"; none when the text does not parse.
  static std::optional<std::string> when(const std::optional<std::string>& text, Time now,
                                         const Calendar& calendar);
  // "08:05", 24-hour.
  static std::string clock(Time time, const Calendar& calendar);
  // "45초", "1분", "1시간", "1시간 1분"; negative reads as 0.
  static std::string words(std::int64_t seconds);
  // "0:00", "1:01": whole minutes rounded up; negative reads as 0.
  static std::string hmm(std::int64_t seconds);
  static std::string pad2(std::int64_t n);
  // RFC 3339 internet date-time with seconds and a zone (Z or ±hh:mm), with or without
  // fractional seconds; none for anything else.
  static std::optional<Time> parse(const std::optional<std::string>& text);
};

}  // namespace hearthold::menubar
