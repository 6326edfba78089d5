#pragma once

#include <chrono>
#include <memory>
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

// Told when a clock steps (see MonotonicClock::listen).
class ClockListener {
 public:
  // Runs on the stepping thread: must be quick and must not call back into the clock.
  virtual void clockStepped() = 0;

 protected:
  ~ClockListener() = default;
};

// Elapsed time that never jumps with wall clock changes. Every time limit and deadline reads
// the injected one, so that tests step them.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Event-loop timers wait on real time for a time on this clock. A clock that moves other
  // than with real time (a test's FakeTime) tells every listener still alive after each
  // step, so that they look again; a real clock never steps and keeps nothing.
  virtual void listen(std::weak_ptr<ClockListener> listener) const { (void)listener; }
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace hearthold::base
