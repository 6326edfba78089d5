#include "notify/notify_darwin.h"

#include <unistd.h>

#include "base/format.h"
#include "base/stop.h"
#include "notify/strings.h"

namespace hearthold::notify {

namespace {

constexpr auto kNotifyLimit = std::chrono::seconds(10);
constexpr auto kDialogLimit = std::chrono::seconds(45);

}  // namespace

std::string quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

unsigned processEuid() { return static_cast<unsigned>(::geteuid()); }

DarwinNotifier::DarwinNotifier(base::Logger& logger, base::Runner& runner,
                               const base::MonotonicClock& clock, EuidFn euid)
    : logger_(logger), runner_(runner), clock_(clock), euid_(std::move(euid)) {}

void DarwinNotifier::Notify(const std::string& title, const std::string& text) {
  start(base::format("display notification %s with title %s", quote(text), quote(title)),
        kNotifyLimit);
}

void DarwinNotifier::Dialog(const std::string& title, const std::string& text) {
  start(base::format("display dialog %s with title %s buttons {\"확인\"} default button \"확인\" "
                     "giving up after 30",
                     quote(text), quote(title)),
        kDialogLimit);
}

void DarwinNotifier::start(std::string script, std::chrono::steady_clock::duration limit) {
  auto started = tasks_.spawn([this, script = std::move(script), limit](base::stop_token st) {
    run(base::Context(st), script, limit);
  });
  if (!started) logger_.printf("notify: %v", started.error());
}

void DarwinNotifier::run(const base::Context& parent, const std::string& script,
                         std::chrono::steady_clock::duration limit) {
  auto ctx = parent.withTimeout(clock_, limit);
  std::string program;
  std::vector<std::string> args;
  if (euid_() != 0) {
    program = "/usr/bin/osascript";
    args = {"-e", script};
  } else {
    auto user = consoleUser(ctx);
    if (!user) {
      logger_.printf("notify: console user: %v", user.error());
      return;
    }
    program = "/bin/launchctl";
    args = {"asuser", user->uid, "/usr/bin/sudo", "-u", user->name, "/usr/bin/osascript",
            "-e",     script};
  }
  auto r = runner_.run(ctx, program, args);
  if (!r.ok()) logger_.printf("notify: osascript: %v: %s", *r.error, trimSpace(r.output));
}

base::Result<ConsoleUser> DarwinNotifier::consoleUser(const base::Context& ctx) {
  auto owner = runner_.run(ctx, "/usr/bin/stat", {"-f", "%Su", "/dev/console"});
  if (!owner.ok()) return base::fail(*owner.error);
  std::string name = trimSpace(owner.output);
  if (name.empty() || name == "root") return base::fail("no console user (login window?)");
  auto id = runner_.run(ctx, "/usr/bin/id", {"-u", name});
  if (!id.ok()) return base::fail(*id.error);
  return ConsoleUser{name, trimSpace(id.output)};
}

}  // namespace hearthold::notify
