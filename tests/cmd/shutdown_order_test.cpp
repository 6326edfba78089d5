// The notifier stops before the ledger closes: a desktop message still in progress at
// shutdown ends (and logs) before "ledger flushed, exiting", which stays the last line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "base/files.h"
#include "daemon_process.h"
#include "fake_app.h"
#include "fakes/fakes.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

std::string lastLine(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  auto nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

TEST(ShutdownOrder, NotifierStopsBeforeTheLedgerCloses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  testing::TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = dir.file("apps/Blocked.app") + "/";
  testing::FakeApp app(prefix, "blocked");
  testing::writeBlockedAppConfig(data, prefix);
  // In the daemon's own mount namespace the session lookup of the block dialog hangs, so the
  // dialog's task is still running when the daemon is told to stop. It leaves a mark first.
  const std::string hang = dir.file("loginctl");
  const std::string looking = dir.file("looking-up-the-session");
  ASSERT_TRUE(base::writeFile(hang, "#!/bin/sh\n: > '" + looking + "'\nexec sleep 30\n", 0755));

  const int port = testing::freeLoopbackPort();
  DaemonProcess daemon(
      {"run", "--data-dir", data, "--port", std::to_string(port)},
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount --bind '" + hang + "' /usr/bin/loginctl && exec \"$0\" \"$@\""});
  ASSERT_TRUE(daemon.waitForOutput("listening on", 20s)) << daemon.output();

  ASSERT_TRUE(app.start());
  int status = 0;
  ASSERT_TRUE(app.waitExit(15s, status));  // killed by the daemon, which then opens its dialog
  ASSERT_TRUE(daemon.waitForOutput("event kill app=blocked", 10s)) << daemon.output();
  ASSERT_TRUE(testing::eventually([&] { return base::readFile(looking).has_value(); }, 10s));

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0) << daemon.output();
  EXPECT_NE(daemon.output().find("notify: console user: context canceled"), std::string::npos)
      << daemon.output();
  EXPECT_NE(lastLine(daemon.output()).find("ledger flushed, exiting"), std::string::npos)
      << daemon.output();
}

}  // namespace
}  // namespace hearthold::cmd
