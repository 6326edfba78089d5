#include "cmd/hearthold/signals.h"

#include <pthread.h>

#include <ctime>

#include "base/signals.h"

namespace hearthold::cmd {

SignalWatcher::SignalWatcher() {
  set_ = base::blockStopSignals();
  thread_ = std::jthread([this](std::stop_token stop) {
    timespec slice{0, 100'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&set_, nullptr, &slice) > 0) source_.request_stop();
    }
  });
}

SignalWatcher::~SignalWatcher() {
  thread_.request_stop();
  thread_.join();
  // The mask stays blocked: a late second signal must not kill a daemon that is already
  // on its way out.
}

}  // namespace hearthold::cmd
