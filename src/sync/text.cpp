#include <cstdio>

#include "base/format.h"
#include "base/zoned_time.h"
#include "sync/client.h"

namespace hearthold::sync {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid sequence at `i`, or 0 when the bytes there are not one.
std::size_t validAt(std::string_view s, std::size_t i) {
  std::size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!continuation(static_cast<unsigned char>(s[i + k]))) return 0;
  }
  return n;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string_view cutUTF8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Walk whole sequences; a stray byte counts as one, so the cut never lands inside a
  // valid character and never needs more than one pass.
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t n = validAt(text, end);
    if (n == 0) n = 1;
    if (end + n > max) break;
    end += n;
  }
  return text.substr(0, end);
}

std::string firstCodePoints(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < n; ++count) {
    std::size_t len = validAt(text, end);
    end += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, end));
}

std::string durationText(std::chrono::nanoseconds d) {
  auto rounded = std::chrono::round<std::chrono::seconds>(d).count();
  std::string sign;
  if (rounded < 0) {
    sign = "-";
    rounded = -rounded;
  }
  auto h = rounded / 3600, m = rounded / 60 % 60, s = rounded % 60;
  if (h > 0) return base::format("%s%dh%dm%ds", sign, h, m, s);
  if (m > 0) return base::format("%s%dm%ds", sign, m, s);
  return base::format("%s%ds", sign, s);
}

std::optional<ParsedTime> parseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::chrono::nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += std::chrono::nanoseconds((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto ymd = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
             std::chrono::day{static_cast<unsigned>(day)};
  if (!ymd.ok()) return std::nullopt;
  TimePoint t = std::chrono::sys_days(ymd) + std::chrono::hours(hour) +
                std::chrono::minutes(minute) + std::chrono::seconds(second);
  t -= std::chrono::seconds(offset);
  t += std::chrono::duration_cast<TimePoint::duration>(frac);
  return ParsedTime{t, offset};
}

std::string hitTime(TimePoint t) { return base::ZonedTime::utc(t).rfc3339UtcMillis(); }

}  // namespace hearthold::sync
