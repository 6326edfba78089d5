#include <atomic>
#include <cerrno>
#include <ctime>

#include "base/signals.h"

namespace hearthold::base {

struct StopSignalWait::State {
  sigset_t set;
  std::atomic<bool> interrupted{false};
};

StopSignalWait::StopSignalWait(const sigset_t& set) : state_(new State{set}) {}
StopSignalWait::~StopSignalWait() { delete state_; }

int StopSignalWait::wait() {
  // A slice bounds how late an interrupt is seen; no signal is needed to wake the waiter.
  const timespec slice{0, 100'000'000};
  while (!state_->interrupted.load()) {
    int sig = ::sigtimedwait(&state_->set, nullptr, &slice);
    if (sig > 0) return sig;
  }
  return 0;
}

void StopSignalWait::interrupt() { state_->interrupted.store(true); }

}  // namespace hearthold::base
