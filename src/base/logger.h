#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/format.h"

namespace hearthold::base {

// The one line logger of the daemon: every message becomes one line
// "YYYY/MM/DD HH:MM:SS <message>" in local time. Thread-safe; lines never interleave.
class Logger {
 public:
  // Receives each finished line without its line feed.
  using Sink = std::function<void(std::string_view line)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Writes to standard output with the system clock.
  Logger();
  explicit Logger(Sink sink, Now now = {});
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
  Now now_;  // empty for plain lines
};

// "YYYY/MM/DD HH:MM:SS" of a time point in the process's local zone (localZone()).
std::string localStamp(std::chrono::system_clock::time_point t);

}  // namespace hearthold::base
