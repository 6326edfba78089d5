#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "base/stop.h"

namespace hearthold::feeds {

// A queue of capacity one whose elements carry no data: the monitor offers a signal when
// an application starts or stops, the sync loop waits for it. Offering never blocks and a
// signal offered while one is pending is dropped, so any number of changes before the
// receiver wakes leave exactly one pending signal. Thread-safe.
class ActivitySignal {
 public:
  // Stores a signal unless one is pending; true when it was stored.
  bool offer() {
    std::function<void()> listener;
    {
      std::lock_guard lock(mu_);
      if (pending_) return false;
      pending_ = true;
      listener = listener_;
    }
    cv_.notify_all();
    if (listener) listener();
    return true;
  }

  // Called (outside the lock) after every stored signal, so a receiver that sleeps on
  // something else (the sync loop's injectable sleeper) can be woken to look.
  void setListener(std::function<void()> listener) {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
  }

  // Takes the pending signal if there is one.
  bool tryReceive() {
    std::lock_guard lock(mu_);
    bool had = pending_;
    pending_ = false;
    return had;
  }

  // Waits until a signal is pending and takes it; false when `stop` was requested first.
  bool receive(base::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

  // Like receive, but gives up after `timeout`; true only when a signal was taken.
  template <class Rep, class Period>
  bool receiveFor(base::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, stop, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  base::condition_variable_any cv_;
  bool pending_ = false;
  std::function<void()> listener_;
};

}  // namespace hearthold::feeds
