#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "base/stop.h"

namespace hearthold::base {

enum class WakeReason { Elapsed, Stopped, Ready };

// The one way loops wait (monitor tick, sync back-off, web filter retries, updater): real
// time in production, a fake clock in tests (tests/fakes FakeTime), so loops are stepped,
// never slept through. Thread-safe.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits until `d` has passed, `stop` is requested, or `ready` (when given) turns true.
  // `ready` is checked at the start and again after every notify(); it runs under the
  // sleeper's lock, so it must be quick and must not call back into the sleeper.
  virtual WakeReason waitFor(const base::stop_token& stop, std::chrono::steady_clock::duration d,
                             const std::function<bool()>& ready = {}) = 0;
  // Makes every waiter re-check its `ready` predicate (e.g. after an activity signal).
  virtual void notify() = 0;

  // Convenience: false when stopped.
  bool sleepFor(const base::stop_token& stop, std::chrono::steady_clock::duration d) {
    return waitFor(stop, d) != WakeReason::Stopped;
  }
};

// Waits on the steady clock with a condition variable that the stop token also wakes.
class RealSleeper final : public Sleeper {
 public:
  WakeReason waitFor(const base::stop_token& stop, std::chrono::steady_clock::duration d,
                     const std::function<bool()>& ready = {}) override {
    std::unique_lock lock(mu_);
    auto pred = [&] { return ready && ready(); };
    if (cv_.wait_for(lock, stop, d, pred)) return WakeReason::Ready;
    return stop.stop_requested() ? WakeReason::Stopped : WakeReason::Elapsed;
  }
  void notify() override {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  base::condition_variable_any cv_;
};

}  // namespace hearthold::base
