#pragma once

#include <csignal>

namespace hearthold::base {

// Blocks SIGINT and SIGTERM in the calling thread and returns that set. Call it before any
// other thread starts: threads inherit the mask, so only whoever waits on the set (sigwait,
// sigtimedwait) ever receives the stop signals.
sigset_t blockStopSignals();

// Takes the signals of a set blocked by blockStopSignals, on one thread of its own, until
// interrupted. Linux waits with sigtimedwait in short slices (signal_wait_linux.cpp); other
// systems, which lack sigtimedwait, wait in sigwait and are interrupted by a signal of the
// set aimed at the waiting thread (signal_wait_posix.cpp). Thread-safe.
class StopSignalWait {
 public:
  explicit StopSignalWait(const sigset_t& set);
  ~StopSignalWait();
  StopSignalWait(const StopSignalWait&) = delete;
  StopSignalWait& operator=(const StopSignalWait&) = delete;

  // The next signal of the set, or 0 once interrupt() has been called. Call it from one
  // thread at a time.
  int wait();
  // Makes the current and every later wait() return 0 promptly.
  void interrupt();

 private:
  struct State;
  State* state_;
};

}  // namespace hearthold::base
