#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/runner.h"
#include "notify/notifier.h"
#include "notify/notify_darwin.h"
#include "notify/tasks.h"

namespace hearthold::notify {

// The graphical login session on the active seat, as loginctl reports it.
struct SessionUser {
  std::string name;
  std::string uid;
  std::string type;     // "x11" or "wayland"
  std::string display;  // X display such as ":0"; may be empty under Wayland
};

// Linux notifier: banners through notify-send, dialogs through zenity (one 확인 button,
// closing itself after 30 seconds). As root the program runs as the user of the active
// seat's graphical session (runuser, with that session's display and bus); as an ordinary
// user it runs directly. Time limits run on `clock`. `logger`, `runner` and `clock` must
// outlive it; destruction cancels programs still running.
class LinuxNotifier final : public Notifier {
 public:
  LinuxNotifier(base::Logger& logger, base::Runner& runner, const base::MonotonicClock& clock,
                EuidFn euid);

  void Dialog(const std::string& title, const std::string& text) override;
  void Notify(const std::string& title, const std::string& text) override;

  // Runs one desktop program synchronously under `limit`; failures are logged.
  void run(const base::Context& ctx, const std::string& program,
           const std::vector<std::string>& args, std::chrono::steady_clock::duration limit);
  [[nodiscard]] base::Result<SessionUser> consoleUser(const base::Context& ctx);
  void wait() { tasks_.wait(); }

 private:
  void start(std::string program, std::vector<std::string> args,
             std::chrono::steady_clock::duration limit);

  base::Logger& logger_;
  base::Runner& runner_;
  const base::MonotonicClock& clock_;
  EuidFn euid_;
  Tasks tasks_;
};

}  // namespace hearthold::notify
