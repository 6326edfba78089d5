#include "base/logger.h"

#include <cstdio>

#include "base/zoned_time.h"

namespace hearthold::base {

std::string localStamp(std::chrono::system_clock::time_point t) {
  auto local = ZonedTime::in(t, "");
  const ZonedTime z = local ? *local : ZonedTime::utc(t);
  const CivilDate d = z.date();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, z.hour(),
                z.minute(), z.second());
  return buf;
}

Logger::Logger(const WallClock& clock)
    : Logger(
          [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
          },
          clock) {}

Logger::Logger(Sink sink, const WallClock& clock) : sink_(std::move(sink)), clock_(&clock) {}

Logger::Logger(PlainLines, Sink sink) : sink_(std::move(sink)) {}

void Logger::print(std::string_view message) {
  std::string line;
  if (clock_ != nullptr) {
    line = localStamp(clock_->now());
    line += ' ';
  }
  line += message;
  // A message ending in a line feed must not leave an empty line behind.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::lock_guard lock(mu_);
  sink_(line);
}

}  // namespace hearthold::base
