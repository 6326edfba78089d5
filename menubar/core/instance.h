#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hearthold::menubar {

// The platform's way to find another copy of the app in this user session and to talk to
// it: running applications and a distributed notification on macOS, a per-user local
// socket elsewhere. Main thread only.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  // The app's identifier (the bundle identifier on macOS); none when it has none.
  virtual std::optional<std::string> identifier() const = 0;
  // Asks another running copy with this identifier to show its information dialog and
  // come to the front. True when there was one; the outcome of the request itself is not
  // reported.
  virtual bool signalRunningCopy(const std::string& id) = 0;
  // From now on, answers requests of later copies by calling `onShowInfo` on the main
  // thread, for the life of the process.
  virtual void observe(const std::string& id, std::function<void()> onShowInfo) = 0;
};

// Only the exact value "1" switches the single-instance rule off; absent, empty, "true" or
// "01" leave it on.
bool allowMulti(const char* envValue);

enum class Launch { run, yield };

// The single-instance rule, run before anything visible exists. `yield` means another copy
// was asked to show itself and this process should exit with status 0. With the switch
// off, or without an identifier, nothing is checked and nothing is observed.
Launch applySingleInstanceRule(const char* allowMultiEnv, InstanceChannel& channel,
                               std::function<void()> onShowInfo);

}  // namespace hearthold::menubar
