#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "notify/notify_darwin.h"
#include "notify/notify_linux.h"

namespace hearthold::notify {
namespace {

using testing::FakeRunner;
using testing::LogCapture;
using Call = FakeRunner::Call;

constexpr const char* kTricky = R"(He said "hi" \ bye \"x\")";
// Stands still: the limits the runner sees are exactly the notifier's.
const testing::FakeTime kTime;

TEST(QuoteTest, EscapesBackslashesThenQuotes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},           {"오늘 사용 시간이 끝났어요", R"("오늘 사용 시간이 끝났어요")"},
      {R"(a"b)", R"("a\"b")"}, {R"(a\b)", R"("a\\b")"},
      {R"(\")", R"("\\\"")"},  {kTricky, R"("He said \"hi\" \\ bye \\\"x\\\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

const std::string kNotifyScript =
    R"(display notification "He said \"hi\" \\ bye \\\"x\\\"" with title "Hearthold")";
const std::string kDialogScript =
    R"(display dialog "오늘 사용 시간이 끝났어요" with title "My \"Game\"" buttons {"확인"} default button "확인" giving up after 30)";

TEST(DarwinNotifierTest, RootRunsInConsoleUsersSession) {
  FakeRunner runner;
  runner.on("/usr/bin/stat", {"-f", "%Su", "/dev/console"}, "kid\n");
  runner.on("/usr/bin/id", {"-u", "kid"}, " 501\n");
  runner.fallback([](const Call&) { return base::RunResult{}; });
  LogCapture log;
  DarwinNotifier n(log.logger(), runner, kTime, [] { return 0u; });
  n.Notify("Hearthold", kTricky);
  n.wait();
  n.Dialog("My \"Game\"", "오늘 사용 시간이 끝났어요");
  n.wait();

  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2], (Call{"/bin/launchctl",
                            {"asuser", "501", "/usr/bin/sudo", "-u", "kid", "/usr/bin/osascript",
                             "-e", kNotifyScript}}));
  EXPECT_EQ(calls[5], (Call{"/bin/launchctl",
                            {"asuser", "501", "/usr/bin/sudo", "-u", "kid", "/usr/bin/osascript",
                             "-e", kDialogScript}}));
  EXPECT_TRUE(log.messages().empty());
}

TEST(DarwinNotifierTest, OrdinaryUserRunsOsascriptDirectly) {
  FakeRunner runner;
  runner.fallback([](const Call&) { return base::RunResult{}; });
  LogCapture log;
  DarwinNotifier n(log.logger(), runner, kTime, [] { return 501u; });
  n.Notify("Hearthold", kTricky);
  n.wait();
  EXPECT_EQ(runner.calls(), (std::vector<Call>{{"/usr/bin/osascript", {"-e", kNotifyScript}}}));
}

TEST(DarwinNotifierTest, NobodyAtConsoleLogsAndRunsNothing) {
  for (std::string owner : {"root\n", "  \n"}) {
    FakeRunner runner;
    runner.on("/usr/bin/stat", {"-f", "%Su", "/dev/console"}, owner);
    LogCapture log;
    DarwinNotifier n(log.logger(), runner, kTime, [] { return 0u; });
    n.Dialog("Game", "text");
    n.wait();
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"notify: console user: no console user (login window?)"});
  }
}

TEST(DarwinNotifierTest, FailuresAreLoggedWithTrimmedOutput) {
  FakeRunner runner;
  runner.on("/usr/bin/osascript", {"-e", R"(display notification "t" with title "T")"},
            "  execution error: bad\n", base::Error("exit status 1"));
  LogCapture log;
  DarwinNotifier n(log.logger(), runner, kTime, [] { return 501u; });
  n.Notify("T", "t");
  n.wait();
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"notify: osascript: exit status 1: execution error: bad"});

  FakeRunner failing;
  failing.on("/usr/bin/stat", {"-f", "%Su", "/dev/console"}, "", base::Error("exit status 1"));
  LogCapture log2;
  DarwinNotifier root(log2.logger(), failing, kTime, [] { return 0u; });
  root.Notify("T", "t");
  root.wait();
  EXPECT_EQ(log2.messages(), std::vector<std::string>{"notify: console user: exit status 1"});
}

// A runner whose every call waits until the test opens the gate, so the test can see
// that callers return before the desktop program ends and that calls do not queue.
class GateRunner : public base::Runner {
 public:
  base::RunResult run(const base::Context& ctx, const std::string&,
                      const std::vector<std::string>&) override {
    std::unique_lock lock(mu_);
    ++running_;
    cv_.notify_all();
    cv_.wait(lock, ctx.stop, [&] { return open_; });
    if (ctx.cancelled()) return {"", base::Error("context canceled", "canceled")};
    return {};
  }
  void waitRunning(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int running_ = 0;
  bool open_ = false;
};

TEST(DarwinNotifierTest, CallsReturnAtOnceAndRunSideBySide) {
  GateRunner runner;
  LogCapture log;
  DarwinNotifier n(log.logger(), runner, kTime, [] { return 501u; });
  n.Dialog("A", "first");
  n.Dialog("B", "second");
  runner.waitRunning(2);  // both dialogs are up although neither has finished
  runner.open();
  n.wait();
  EXPECT_TRUE(log.messages().empty());
}

TEST(DarwinNotifierTest, DestructionCancelsRunningScripts) {
  GateRunner runner;
  LogCapture log;
  {
    DarwinNotifier n(log.logger(), runner, kTime, [] { return 501u; });
    n.Dialog("A", "left open");
    runner.waitRunning(1);
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{"notify: osascript: context canceled: "});
}

// Records how much time each call was given: the deadline of its context seen from the
// moment of the call.
class LimitRunner : public base::Runner {
 public:
  base::RunResult run(const base::Context& ctx, const std::string& program,
                      const std::vector<std::string>& args) override {
    std::lock_guard lock(mu_);
    std::optional<std::chrono::steady_clock::duration> left;
    if (auto remaining = ctx.remaining()) left = *remaining;
    limits_.push_back({program, left});
    if (program == "/usr/bin/stat") return {"kid\n", std::nullopt};
    if (program == "/usr/bin/id" && args == std::vector<std::string>{"-u", "kid"}) {
      return {"501\n", std::nullopt};
    }
    return {};
  }
  struct Limit {
    std::string program;
    std::optional<std::chrono::steady_clock::duration> left;
  };
  std::vector<Limit> limits() {
    std::lock_guard lock(mu_);
    return limits_;
  }

 private:
  std::mutex mu_;
  std::vector<Limit> limits_;
};

TEST(DarwinNotifierTest, NotificationsGetTenSecondsAndDialogsFortyFive) {
  using namespace std::chrono_literals;
  struct Case {
    bool dialog;
    unsigned euid;
    std::vector<std::string> programs;
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases = {
      {false, 501, {"/usr/bin/osascript"}, 10s},
      {true, 501, {"/usr/bin/osascript"}, 45s},
      // As root, finding the console user counts against the same limit.
      {false, 0, {"/usr/bin/stat", "/usr/bin/id", "/bin/launchctl"}, 10s},
      {true, 0, {"/usr/bin/stat", "/usr/bin/id", "/bin/launchctl"}, 45s},
  };
  for (const auto& c : cases) {
    LimitRunner runner;
    LogCapture log;
    DarwinNotifier n(log.logger(), runner, kTime, [&] { return c.euid; });
    if (c.dialog) {
      n.Dialog("T", "t");
    } else {
      n.Notify("T", "t");
    }
    n.wait();
    auto limits = runner.limits();
    ASSERT_EQ(limits.size(), c.programs.size()) << c.limit.count();
    for (std::size_t i = 0; i < limits.size(); ++i) {
      EXPECT_EQ(limits[i].program, c.programs[i]);
      ASSERT_TRUE(limits[i].left) << limits[i].program;
      EXPECT_LE(*limits[i].left, c.limit) << limits[i].program;
      EXPECT_GT(*limits[i].left, c.limit - 5s) << limits[i].program;
    }
    EXPECT_TRUE(log.messages().empty());
  }
}

// Gives up root, may start no more threads, asks for two messages: ends with 0 when both
// were logged and dropped without an exception reaching the caller.
[[noreturn]] void notifyWithoutThreads() {
  FakeRunner runner;
  LogCapture log;
  DarwinNotifier n(log.logger(), runner, kTime, [] { return 501u; });
  rlimit none{0, 0};
  if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
    std::_Exit(3);
  }
  n.Notify("T", "t");
  n.Dialog("T", "t");
  n.wait();
  const std::vector<std::string> want(2, "notify: start task: resource temporarily unavailable");
  std::_Exit(runner.calls().empty() && log.messages() == want ? 0 : 4);
}

// With no thread to spare a message is logged and dropped; the caller (a monitor pass)
// goes on.
TEST(DarwinNotifierTest, NoThreadLeftIsLoggedNotThrown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up its privileges";
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(notifyWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

const std::vector<std::string> kSeat = {"show-seat", "seat0", "--property=ActiveSession",
                                        "--value"};
std::vector<std::string> sessionArgs(const std::string& id) {
  return {"show-session",      id,
          "--property=Name",   "--property=User",
          "--property=Type",   "--property=Class",
          "--property=Display"};
}

TEST(LinuxNotifierTest, RootRunsInActiveSeatSession) {
  FakeRunner runner;
  runner.on("/usr/bin/loginctl", kSeat, "2\n");
  runner.on("/usr/bin/loginctl", sessionArgs("2"),
            "Display=:0\nName=kid\nUser=1000\nType=x11\nClass=user\n");
  runner.fallback([](const Call&) { return base::RunResult{}; });
  LogCapture log;
  LinuxNotifier n(log.logger(), runner, kTime, [] { return 0u; });
  n.Notify("Hearthold", kTricky);
  n.wait();
  n.Dialog("My \"Game\" & co", R"(오늘 "끝" \n <b>)");
  n.wait();

  const std::vector<std::string> prefix = {"-u",
                                           "kid",
                                           "--",
                                           "/usr/bin/env",
                                           "XDG_RUNTIME_DIR=/run/user/1000",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                           "DISPLAY=:0"};
  auto with = [&](std::vector<std::string> tail) {
    auto v = prefix;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2],
            (Call{"/usr/sbin/runuser", with({"/usr/bin/notify-send", "--app-name=Hearthold", "--",
                                             "Hearthold", kTricky})}));
  EXPECT_EQ(calls[5],
            (Call{"/usr/sbin/runuser",
                  with({"/usr/bin/zenity", "--info", "--no-markup", "--title=My \"Game\" & co",
                        R"(--text=오늘 "끝" \n <b>)", "--ok-label=확인", "--timeout=30"})}));
  EXPECT_TRUE(log.messages().empty());
}

TEST(LinuxNotifierTest, BannerBodyMarkupIsEscaped) {
  FakeRunner runner;
  runner.fallback([](const Call&) { return base::RunResult{}; });
  LogCapture log;
  LinuxNotifier n(log.logger(), runner, kTime, [] { return 1000u; });
  n.Notify("Tom & Jerry", "Tom & Jerry <3 남았어요");
  n.wait();
  EXPECT_EQ(runner.calls(), (std::vector<Call>{{"/usr/bin/notify-send",
                                                {"--app-name=Hearthold", "--", "Tom & Jerry",
                                                 "Tom &amp; Jerry &lt;3 남았어요"}}}));
}

TEST(LinuxNotifierTest, WaylandSessionWithoutXDisplay) {
  FakeRunner runner;
  runner.on("/usr/bin/loginctl", kSeat, "5\n");
  runner.on("/usr/bin/loginctl", sessionArgs("5"),
            "Name=kid\nUser=1001\nType=wayland\nClass=user\nDisplay=\n");
  runner.fallback([](const Call&) { return base::RunResult{}; });
  LogCapture log;
  LinuxNotifier n(log.logger(), runner, kTime, [] { return 0u; });
  n.Notify("T", "t");
  n.wait();
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args[6], "WAYLAND_DISPLAY=wayland-0");
  EXPECT_EQ(calls[2].args[7], "/usr/bin/notify-send");
}

TEST(LinuxNotifierTest, NoUserSessionLogsAndDoesNothing) {
  struct Case {
    std::string seat, session, want;
  };
  const std::vector<Case> cases = {
      {"\n", "", "notify: console user: no active session on seat0"},
      {"c1\n", "Name=gdm\nUser=120\nType=wayland\nClass=greeter\n",
       "notify: console user: no user logged in on seat0 (session c1)"},
      {"3\n", "Name=kid\nUser=1000\nType=tty\nClass=user\n",
       "notify: console user: session 3 is not graphical (type \"tty\")"},
  };
  for (const auto& c : cases) {
    FakeRunner runner;
    runner.on("/usr/bin/loginctl", kSeat, c.seat);
    std::string id = c.seat.substr(0, c.seat.size() - 1);
    runner.on("/usr/bin/loginctl", sessionArgs(id), c.session);
    LogCapture log;
    LinuxNotifier n(log.logger(), runner, kTime, [] { return 0u; });
    n.Dialog("T", "t");
    n.wait();
    for (const auto& call : runner.calls()) EXPECT_EQ(call.program, "/usr/bin/loginctl");
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.want});
  }
}

TEST(LinuxNotifierTest, DialogClosedOrTimedOutIsNotAFailure) {
  struct Case {
    std::string error;
    bool logged;
  };
  for (const auto& c : std::vector<Case>{
           {"exit status 5", false}, {"exit status 1", false}, {"exit status 255", true}}) {
    FakeRunner runner;
    runner.fallback([&](const Call&) {
      return base::RunResult{"Gtk-WARNING: cannot open display\n", base::Error(c.error)};
    });
    LogCapture log;
    LinuxNotifier n(log.logger(), runner, kTime, [] { return 1000u; });
    n.Dialog("T", "t");
    n.wait();
    if (c.logged) {
      EXPECT_EQ(log.messages(), std::vector<std::string>{"notify: zenity: " + c.error +
                                                         ": Gtk-WARNING: cannot open display"});
    } else {
      EXPECT_TRUE(log.messages().empty()) << c.error;
    }
  }
  FakeRunner runner;
  runner.fallback([](const Call&) { return base::RunResult{"", base::Error("exit status 1")}; });
  LogCapture log;
  LinuxNotifier n(log.logger(), runner, kTime, [] { return 1000u; });
  n.Notify("T", "t");
  n.wait();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"notify: notify-send: exit status 1: "});
}

}  // namespace
}  // namespace hearthold::notify
