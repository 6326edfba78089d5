#include "base/text.h"

#include <cstdio>

#include "base/format.h"
#include "base/zoned_time.h"
#include "sync/client.h"

namespace hearthold::sync {

namespace {

// The length of the valid character at `i`; a byte that starts none counts as one.
std::size_t charLength(std::string_view s, std::size_t i) {
  base::Utf8Char c = base::decodeUtf8(s, i);
  return c.valid ? c.size : 1;
}

}  // namespace

std::string firstCodePoints(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < n; ++count) {
    end += charLength(text, end);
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

std::string hitTime(TimePoint t) { return base::ZonedTime::utc(t).rfc3339UtcMillis(); }

}  // namespace hearthold::sync
