#include "menubar/core/format.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/zoned_time.h"

namespace hearthold::menubar {
namespace {

constexpr std::string_view kSep = " · ";
constexpr std::array<std::string_view, 7> kWeekdays = {"일", "월", "화", "수", "목", "금", "토"};

std::optional<base::ZonedTime> inCalendar(Format::Time t, const Calendar& calendar) {
  auto z = base::ZonedTime::in(t, calendar.zone);
  if (!z) return std::nullopt;
  return *z;
}

std::string reasonText(const std::string& reason) {
  if (reason == "day_off") return "쉬는 날";
  if (reason == "schedule") return "쉬는 시간";
  if (reason == "weekly") return "이번 주 끝";
  return "오늘 끝";
}

}  // namespace

std::string Format::pad2(std::int64_t n) {
  if (n > 9) return std::to_string(n);
  std::string out = "0";
  out += std::to_string(n);
  return out;
}

std::string Format::hmm(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Rounded up without adding first, which would overflow near the largest value.
  std::int64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  return std::to_string(minutes / 60) + ":" + pad2(minutes % 60);
}

std::string Format::words(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 3600) {
    std::int64_t rest = seconds % 3600;
    std::string out = std::to_string(seconds / 3600);
    if (rest >= 60) return out + "시간 " + std::to_string(rest / 60) + "분";
    return out + "시간";
  }
  if (seconds >= 60) return std::to_string(seconds / 60) + "분";
  return std::to_string(seconds) + "초";
}

std::string Format::clock(Time time, const Calendar& calendar) {
  auto z = inCalendar(time, calendar);
  int hour = z ? z->hour() : 0;
  int minute = z ? z->minute() : 0;
  return pad2(hour) + ":" + pad2(minute);
}

std::optional<Format::Time> Format::parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = base::parseRFC3339(*text);
  if (!parsed) return std::nullopt;
  return parsed->point;
}

std::optional<std::string> Format::ago(const std::optional<std::string>& text, Time now) {
  auto t = parse(text);
  if (!t) return std::nullopt;
  auto d = static_cast<std::int64_t>(std::llround(std::chrono::duration<double>(now - *t).count()));
  if (d <= 59) return "방금";
  if (d <= 3599) return std::to_string(d / 60) + "분 전";
  if (d >= 86400) return std::to_string(d / 86400) + "일 전";
  return std::to_string(d / 3600) + "시간 전";
}

std::optional<std::string> Format::when(const std::optional<std::string>& text, Time now,
                                        const Calendar& calendar) {
  auto t = parse(text);
  if (!t) return std::nullopt;
  auto zt = inCalendar(*t, calendar);
  auto zn = inCalendar(now, calendar);
  if (zt && zn) {
    if (zt->date() == zn->date()) return "오늘 " + clock(*t, calendar);
    if (zt->date() == zn->addDays(1).date()) return "내일 " + clock(*t, calendar);
  }
  int month = zt ? zt->date().month : 0;
  int day = zt ? zt->date().day : 0;
  int weekday = zt ? static_cast<int>(zt->weekday()) : 0;
  return std::to_string(month) + "월 " + std::to_string(day) + "일 (" +
         std::string(kWeekdays[static_cast<std::size_t>(weekday)]) + ") " + clock(*t, calendar);
}

std::string Format::appLine(const wire::AppStatus& app, Time now, const Calendar& calendar) {
  std::string line = app.name;
  if (app.blocked) {
    line += kSep;
    line += reasonText(app.reason);
    if (auto w = when(app.next_allowed, now, calendar)) {
      line += kSep;
      line += *w;
    }
    return line;
  }
  if (app.remaining < 0) return line + std::string(kSep) + "무제한";
  return line + std::string(kSep) + "남은 " + words(app.remaining);
}

}  // namespace hearthold::menubar
