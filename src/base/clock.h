#pragma once

#include <chrono>
#include <string>

namespace hearthold::base {

// The wall clock and the zone that calendar arithmetic uses. Tests inject a fixed time
// and an explicit zone so day and week boundaries do not depend on the machine.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // IANA zone name ("Asia/Seoul"), or empty for the machine's local zone.
  virtual std::string zone() const { return {}; }
};

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

// Elapsed time that never jumps with wall clock changes.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace hearthold::base
