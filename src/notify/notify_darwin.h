#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/runner.h"
#include "notify/notifier.h"
#include "notify/tasks.h"

namespace hearthold::notify {

// The user logged in at the console: name and numeric user id as text.
struct ConsoleUser {
  std::string name;
  std::string uid;
};

// An AppleScript string literal: backslashes doubled, then double quotes escaped, in
// double quotes.
std::string quote(const std::string& text);

// The daemon's effective user id; injected so tests can play root and ordinary user.
using EuidFn = std::function<unsigned()>;
unsigned processEuid();

// macOS notifier: runs an AppleScript through osascript inside the console user's login
// session (launchctl asuser + sudo -u when the daemon is root, directly otherwise).
// Time limits run on `clock`. `logger`, `runner` and `clock` must outlive it. Destruction
// cancels scripts still running.
class DarwinNotifier final : public Notifier {
 public:
  DarwinNotifier(base::Logger& logger, base::Runner& runner, const base::MonotonicClock& clock,
                 EuidFn euid);

  void Dialog(const std::string& title, const std::string& text) override;
  void Notify(const std::string& title, const std::string& text) override;

  // Runs one script synchronously under `limit`; failures are logged.
  void run(const base::Context& ctx, const std::string& script,
           std::chrono::steady_clock::duration limit);
  [[nodiscard]] base::Result<ConsoleUser> consoleUser(const base::Context& ctx);
  // Joins the scripts started so far (shutdown and tests).
  void wait() { tasks_.wait(); }

 private:
  void start(std::string script, std::chrono::steady_clock::duration limit);

  base::Logger& logger_;
  base::Runner& runner_;
  const base::MonotonicClock& clock_;
  EuidFn euid_;
  Tasks tasks_;
};

}  // namespace hearthold::notify
