#pragma once

#include <csignal>

#include "base/signals.h"
#include "base/stop.h"

namespace hearthold::cmd {

// Turns SIGINT and SIGTERM into a stop request. Must be created before any other thread
// starts, so that every thread inherits the blocked mask and only the watcher receives
// the signals. Further signals after the first have no effect.
class SignalWatcher {
 public:
  SignalWatcher();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  base::stop_token token() const { return source_.get_token(); }

 private:
  base::stop_source source_;
  base::StopSignalWait wait_;
  base::jthread thread_;
};

}  // namespace hearthold::cmd
