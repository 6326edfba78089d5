#include <pthread.h>

#include <mutex>

#include "base/signals.h"

namespace hearthold::base {

struct StopSignalWait::State {
  sigset_t set;
  std::mutex mu;
  bool interrupted = false;
  bool waiting = false;  // `waiter` is inside wait() and may be sent a signal
  pthread_t waiter{};
};

StopSignalWait::StopSignalWait(const sigset_t& set) : state_(new State{}) { state_->set = set; }
StopSignalWait::~StopSignalWait() { delete state_; }

int StopSignalWait::wait() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.interrupted) return 0;
    s.waiting = true;
    s.waiter = ::pthread_self();
  }
  int sig = 0;
  while (::sigwait(&s.set, &sig) != 0) {
  }
  std::lock_guard lock(s.mu);
  s.waiting = false;
  // The wake-up signal from interrupt() is taken here and not reported.
  return s.interrupted ? 0 : sig;
}

void StopSignalWait::interrupt() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.interrupted) return;
  s.interrupted = true;
  // The signal stays pending on the waiter (it is blocked there) until sigwait takes it, so
  // it cannot be lost between the waiter's check and its sigwait.
  if (s.waiting) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&s.set, sig) == 1) {
        ::pthread_kill(s.waiter, sig);
        break;
      }
    }
  }
}

}  // namespace hearthold::base
