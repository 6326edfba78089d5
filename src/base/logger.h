#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/format.h"

namespace hearthold::base {

// The one line logger of the daemon: every message becomes one line
// "YYYY/MM/DD HH:MM:SS <message>" in local time. Thread-safe; lines never interleave.
class Logger {
 public:
  // Receives each finished line without its line feed.
  using Sink = std::function<void(std::string_view line)>;

  // Writes to standard output. `clock` stamps the lines and must outlive the logger.
  explicit Logger(const WallClock& clock);
  Logger(Sink sink, const WallClock& clock);
  // Lines of the message alone, without the time stamp: a command-line tool's messages on
  // a terminal.
  struct PlainLines {};
  Logger(PlainLines, Sink sink);

  void print(std::string_view message);
  template <class... Args>
  void printf(std::string_view fmt, const Args&... args) {
    print(format(fmt, args...));
  }

 private:
  std::mutex mu_;
  Sink sink_;
  const WallClock* clock_ = nullptr;  // null for plain lines
};

// "YYYY/MM/DD HH:MM:SS" of a time point in the process's local zone (localZone()).
std::string localStamp(std::chrono::system_clock::time_point t);

}  // namespace hearthold::base
