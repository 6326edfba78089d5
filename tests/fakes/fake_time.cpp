#include "fakes/fake_time.h"

#include <algorithm>

namespace hearthold::testing {

FakeTime::FakeTime(std::chrono::system_clock::time_point wall_start, std::string zone)
    : wall_(wall_start), zone_(std::move(zone)) {}

std::chrono::steady_clock::time_point FakeTime::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeTime::listen(std::weak_ptr<base::ClockListener> listener) const {
  std::lock_guard lock(mu_);
  // Timers come and go by the thousand in some tests: the dead are dropped as the list grows.
  if (listeners_.size() >= 64 && (listeners_.size() & (listeners_.size() - 1)) == 0) {
    std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
  }
  listeners_.push_back(std::move(listener));
}

std::chrono::system_clock::time_point FakeTime::Wall::now() const {
  std::lock_guard lock(owner_.mu_);
  return owner_.wall_;
}

base::WakeReason FakeTime::waitFor(const std::stop_token& stop,
                                   std::chrono::steady_clock::duration d,
                                   const std::function<bool()>& ready) {
  std::unique_lock lock(mu_);
  waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
  if (auto_advance_) {
    if (ready && ready()) return base::WakeReason::Ready;
    if (stop.stop_requested()) return base::WakeReason::Stopped;
    if (stop_after_ >= 0 && waits_.size() > static_cast<std::size_t>(stop_after_)) {
      return base::WakeReason::Stopped;
    }
    auto listeners = advanceLocked(d);
    lock.unlock();
    cv_.notify_all();
    tell(listeners);
    return base::WakeReason::Elapsed;
  }
  Waiter self{now_ + d};
  waiters_.push_back(&self);
  base::WakeReason reason;
  for (;;) {
    // Same precedence as RealSleeper: a ready predicate wins over a stop, a stop over time.
    if (ready && ready()) {
      reason = base::WakeReason::Ready;
      break;
    }
    if (stop.stop_requested()) {
      reason = base::WakeReason::Stopped;
      break;
    }
    if (now_ >= self.deadline) {
      reason = base::WakeReason::Elapsed;
      break;
    }
    self.released = false;
    cv_.notify_all();  // a test in waitForSleepers sees one more parked thread
    cv_.wait(lock, stop, [&] { return self.released; });
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  cv_.notify_all();
  return reason;
}

void FakeTime::notify() {
  {
    std::lock_guard lock(mu_);
    for (Waiter* w : waiters_) w->released = true;
  }
  cv_.notify_all();
}

void FakeTime::advance(std::chrono::steady_clock::duration d) {
  std::vector<std::shared_ptr<base::ClockListener>> listeners;
  {
    std::lock_guard lock(mu_);
    listeners = advanceLocked(d);
  }
  cv_.notify_all();
  tell(listeners);
}

std::vector<std::shared_ptr<base::ClockListener>> FakeTime::advanceLocked(
    std::chrono::steady_clock::duration d) {
  now_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  for (Waiter* w : waiters_)
    if (w->deadline <= now_) w->released = true;
  std::vector<std::shared_ptr<base::ClockListener>> live;
  for (const auto& l : listeners_)
    if (auto held = l.lock()) live.push_back(std::move(held));
  return live;
}

// Outside the lock: a listener's owner may read the time while it is told.
void FakeTime::tell(const std::vector<std::shared_ptr<base::ClockListener>>& listeners) {
  for (const auto& l : listeners) l->clockStepped();
}

void FakeTime::autoAdvance(int stop_after) {
  std::lock_guard lock(mu_);
  auto_advance_ = true;
  stop_after_ = stop_after;
}

std::vector<std::chrono::seconds> FakeTime::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

std::size_t FakeTime::parkedLocked() const {
  return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                [](const Waiter* w) { return !w->released; }));
}

std::size_t FakeTime::sleepers() const {
  std::lock_guard lock(mu_);
  return parkedLocked();
}

bool FakeTime::waitForSleepers(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return parkedLocked() >= n; });
}

}  // namespace hearthold::testing
