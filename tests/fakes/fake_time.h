#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sleeper.h"

namespace hearthold::testing {

// Time that moves only when the test says so: a monotonic clock, a sleeper whose waits end
// when advance() passes their deadline, and a wall clock (wall()) moving in step. Event-loop
// timers on it (net::ClockTimer) look again after every advance(), so they fire once it
// passes their expiry. A test steps a loop without races by pairing advance() with
// waitForSleepers():
//   time.waitForSleepers(1); time.advance(5s); time.waitForSleepers(1);  // one pass ran
// A waiter counts as sleeping only while it is parked: once advance() or notify() has
// released it, it stops counting until it waits again. A loop run on the test's own thread
// uses autoAdvance() instead, and waits() tells what it waited for. Thread-safe.
class FakeTime final : public base::MonotonicClock, public base::Sleeper {
 public:
  explicit FakeTime(
      std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point(
          std::chrono::seconds(1767225600)),  // 2026-01-01T00:00:00Z
      std::string zone = "Asia/Seoul");

  std::chrono::steady_clock::time_point now() const override;
  void listen(std::weak_ptr<base::ClockListener> listener) const override;
  base::WakeReason waitFor(const std::stop_token& stop, std::chrono::steady_clock::duration d,
                           const std::function<bool()>& ready = {}) override;
  void notify() override;

  // Moves both clocks forward and releases every waiter whose deadline has come.
  void advance(std::chrono::steady_clock::duration d);
  // Blocks until at least `n` threads are parked in waitFor; false when `limit` of real
  // time passes first (a hung or crashed loop then fails the test instead of hanging it).
  bool waitForSleepers(std::size_t n,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Threads parked in waitFor now.
  std::size_t sleepers() const;
  // From now on every wait ends at once, moving the time forward by its length (a wait that
  // `ready` or `stop` ends first moves nothing). Once `stop_after` waits have been made in
  // all (when not negative), each further one reports Stopped.
  void autoAdvance(int stop_after = -1);
  // The length of every wait so far, in whole seconds, oldest first.
  std::vector<std::chrono::seconds> waits() const;

  // A wall clock that moves with advance(); lives as long as this FakeTime.
  base::WallClock& wall() { return wall_clock_; }

 private:
  struct Waiter {
    std::chrono::steady_clock::time_point deadline;
    bool released = false;
  };
  class Wall final : public base::WallClock {
   public:
    explicit Wall(const FakeTime& owner) : owner_(owner) {}
    std::chrono::system_clock::time_point now() const override;
    std::string zone() const override { return owner_.zone_; }

   private:
    const FakeTime& owner_;
  };

  std::size_t parkedLocked() const;
  // Moves the time; the listeners to tell once the lock is released.
  std::vector<std::shared_ptr<base::ClockListener>> advanceLocked(
      std::chrono::steady_clock::duration d);
  static void tell(const std::vector<std::shared_ptr<base::ClockListener>>& listeners);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point wall_;
  std::string zone_;
  std::vector<Waiter*> waiters_;
  std::vector<std::chrono::seconds> waits_;
  bool auto_advance_ = false;
  int stop_after_ = -1;
  mutable std::vector<std::weak_ptr<base::ClockListener>> listeners_;
  Wall wall_clock_{*this};
};

}  // namespace hearthold::testing
