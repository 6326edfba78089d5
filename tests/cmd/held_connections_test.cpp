// The real daemon under a low descriptor limit while a local user holds as many API
// connections as it can: the monitor must still see and kill a blocked program, and
// /api/status must still answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/http_client.h"
#include "daemon_process.h"
#include "fake_app.h"
#include "fakes/fakes.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

constexpr int kHeld = 600;  // far beyond the 256 descriptors the daemon gets

// Keeps kHeld connections open, opening a new one for each the daemon closes.
class ConnectionHolder {
 public:
  explicit ConnectionHolder(std::uint16_t port) : port_(port) {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~ConnectionHolder() {
    thread_.request_stop();
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  int reopened() const { return reopened_.load(); }

 private:
  void run(std::stop_token st) {
    std::vector<pollfd> watch;
    while (!st.stop_requested()) {
      while (static_cast<int>(fds_.size()) < kHeld && !st.stop_requested()) {
        int fd = hearthold::testing::connectLoopback(port_, 1s);
        if (fd < 0) break;
        fds_.push_back(fd);
        ++reopened_;
      }
      watch.clear();
      for (int fd : fds_) watch.push_back({fd, POLLIN, 0});
      // Until the daemon closes some; briefly, so that a stop is seen.
      if (::poll(watch.data(), watch.size(), 20) <= 0) continue;
      fds_.clear();
      for (const auto& w : watch) {
        if (w.revents != 0) {
          ::close(w.fd);  // closed by the daemon
        } else {
          fds_.push_back(w.fd);
        }
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<int> reopened_{0};
  std::jthread thread_;
};

TEST(HeldConnections, BlockedProgramIsStillKilledAndStatusAnswers) {
  testing::TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = dir.file("apps/Blocked.app") + "/";
  testing::FakeApp app(prefix, "blocked");
  testing::writeBlockedAppConfig(data, prefix);

  const int port = testing::freeLoopbackPort();
  DaemonProcess daemon({"run", "--data-dir", data, "--port", std::to_string(port)},
                       {"/usr/bin/prlimit", "--nofile=256:256", "--"});
  ASSERT_TRUE(daemon.waitForOutput("listening on", 20s)) << daemon.output();

  ConnectionHolder holder(static_cast<std::uint16_t>(port));
  // The connections are in before the program starts.
  ASSERT_TRUE(testing::eventually([&] { return holder.reopened() >= kHeld; }, 20s));

  ASSERT_TRUE(app.start());
  int status = 0;
  const bool reaped = app.waitExit(15s, status);
  EXPECT_TRUE(reaped) << "the blocked program ran unkilled while connections were held\n"
                      << daemon.output();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const auto p = static_cast<std::uint16_t>(port);
  hearthold::testing::HttpResult answer;
  for (int i = 0; i < 20 && answer.status == 0; ++i) {  // a refused attempt is tried again
    answer =
        hearthold::testing::roundTrip(p, hearthold::testing::buildRequest("GET", "/api/status", p));
  }
  EXPECT_EQ(answer.status, 200);
  EXPECT_GT(holder.reopened(), kHeld);  // the daemon did close held connections

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0) << daemon.output();
  EXPECT_EQ(daemon.output().find("too many open files"), std::string::npos) << daemon.output();
}

}  // namespace
}  // namespace hearthold::cmd
