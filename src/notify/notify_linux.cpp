#include "notify/notify_linux.h"

#include <map>

#include "base/format.h"
#include "base/stop.h"
#include "base/text.h"
#include "notify/strings.h"

namespace hearthold::notify {

namespace {

constexpr auto kNotifyLimit = std::chrono::seconds(10);
constexpr auto kDialogLimit = std::chrono::seconds(45);
constexpr const char* kLoginctl = "/usr/bin/loginctl";
constexpr const char* kNotifySend = "/usr/bin/notify-send";
constexpr const char* kZenity = "/usr/bin/zenity";

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// zenity ends with 1 when the dialog is closed by hand and with 5 when its own timeout
// passes; both are the normal end of a dialog the child has seen.
bool normalDialogEnd(const base::Error& err) {
  return err.message() == "exit status 1" || err.message() == "exit status 5";
}

}  // namespace

LinuxNotifier::LinuxNotifier(base::Logger& logger, base::Runner& runner,
                             const base::MonotonicClock& clock, EuidFn euid)
    : logger_(logger), runner_(runner), clock_(clock), euid_(std::move(euid)) {}

void LinuxNotifier::Notify(const std::string& title, const std::string& text) {
  // Notification servers read the body as markup; a bare "&" would lose the whole text.
  start(kNotifySend, {"--app-name=Hearthold", "--", title, base::escapeMarkup(text)}, kNotifyLimit);
}

void LinuxNotifier::Dialog(const std::string& title, const std::string& text) {
  start(kZenity,
        {"--info", "--no-markup", "--title=" + title, "--text=" + text, "--ok-label=확인",
         "--timeout=30"},
        kDialogLimit);
}

void LinuxNotifier::start(std::string program, std::vector<std::string> args,
                          std::chrono::steady_clock::duration limit) {
  auto started =
      tasks_.spawn([this, program = std::move(program), args = std::move(args),
                    limit](base::stop_token st) { run(base::Context(st), program, args, limit); });
  if (!started) logger_.printf("notify: %v", started.error());
}

void LinuxNotifier::run(const base::Context& parent, const std::string& program,
                        const std::vector<std::string>& args,
                        std::chrono::steady_clock::duration limit) {
  auto ctx = parent.withTimeout(clock_, limit);
  std::string cmd = program;
  std::vector<std::string> argv = args;
  if (euid_() == 0) {
    auto user = consoleUser(ctx);
    if (!user) {
      logger_.printf("notify: console user: %v", user.error());
      return;
    }
    std::string runtime = "/run/user/" + user->uid;
    cmd = "/usr/sbin/runuser";
    argv = {"-u",
            user->name,
            "--",
            "/usr/bin/env",
            "XDG_RUNTIME_DIR=" + runtime,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"};
    if (!user->display.empty()) {
      argv.push_back("DISPLAY=" + user->display);
    } else if (user->type == "wayland") {
      argv.push_back("WAYLAND_DISPLAY=wayland-0");
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
  }
  auto r = runner_.run(ctx, cmd, argv);
  if (r.ok()) return;
  if (program == kZenity && normalDialogEnd(*r.error)) return;
  logger_.printf("notify: %s: %v: %s", baseName(program), *r.error, trimSpace(r.output));
}

base::Result<SessionUser> LinuxNotifier::consoleUser(const base::Context& ctx) {
  auto seat =
      runner_.run(ctx, kLoginctl, {"show-seat", "seat0", "--property=ActiveSession", "--value"});
  if (!seat.ok()) return base::fail(*seat.error);
  std::string session = trimSpace(seat.output);
  if (session.empty()) return base::fail("no active session on seat0");

  auto info = runner_.run(ctx, kLoginctl,
                          {"show-session", session, "--property=Name", "--property=User",
                           "--property=Type", "--property=Class", "--property=Display"});
  if (!info.ok()) return base::fail(*info.error);
  std::map<std::string, std::string> props;
  std::string_view rest = info.output;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    props[std::string(line.substr(0, eq))] = trimSpace(line.substr(eq + 1));
  }
  SessionUser u{props["Name"], props["User"], props["Type"], props["Display"]};
  // The login screen has a session of its own (class "greeter"): nobody to tell.
  if (props["Class"] != "user" || u.name.empty() || !allDigits(u.uid)) {
    return base::fail(base::format("no user logged in on seat0 (session %s)", session));
  }
  if (u.type != "x11" && u.type != "wayland") {
    return base::fail(base::format("session %s is not graphical (type %q)", session, u.type));
  }
  return u;
}

}  // namespace hearthold::notify
