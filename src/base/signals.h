#pragma once

#include <csignal>

namespace hearthold::base {

// Blocks SIGINT and SIGTERM in the calling thread and returns that set. Call it before any
// other thread starts: threads inherit the mask, so only whoever waits on the set (sigwait,
// sigtimedwait) ever receives the stop signals.
sigset_t blockStopSignals();

// Waits for SIGINT or SIGTERM blocked by blockStopSignals; returns the signal.
int waitStopSignal(const sigset_t& set);

}  // namespace hearthold::base
