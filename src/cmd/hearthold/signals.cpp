#include "cmd/hearthold/signals.h"

#include "base/stop.h"

namespace hearthold::cmd {

SignalWatcher::SignalWatcher() : wait_(base::blockStopSignals()) {
  thread_ = base::jthread([this] {
    for (;;) {
      if (wait_.wait() == 0) return;
      source_.request_stop();
    }
  });
}

SignalWatcher::~SignalWatcher() {
  wait_.interrupt();
  thread_.join();
  // The mask stays blocked: a late second signal must not kill a daemon that is already
  // on its way out.
}

}  // namespace hearthold::cmd
