// A child's program on the daemon's port: the attack and the defences, against the real
// binaries. The squatter runs as "nobody", as a child's account would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "api/http_client.h"
#include "base/files.h"
#include "cmd/daemon_process.h"
#include "cmd/fake_app.h"
#include "fakes/fakes.h"
#include "fakes/loopback.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;

const std::string kPageCopy =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 44\r\n"
    "Connection: close\r\n\r\n<!doctype html><title>부모님 설정</title>";

// A program of the "nobody" user that takes 127.0.0.1:port (when it is free), answers every
// request with a copy of the settings page and appends what it received to `log`.
class Squatter {
 public:
  Squatter(std::uint16_t port, const std::string& log) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
      int fd = testing::listenLoopback(port);
      char got = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &got, 1);
      if (fd < 0) ::_exit(1);
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::string request;
        char buf[4096];
        timeval tv{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n;
        while (request.find("\r\n\r\n") == std::string::npos &&
               (n = ::read(c, buf, sizeof buf)) > 0) {
          request.append(buf, static_cast<std::size_t>(n));
        }
        request += "\n----\n";
        if (int out = ::open(log.c_str(), O_WRONLY | O_APPEND); out >= 0) {
          (void)!::write(out, request.data(), request.size());
          ::close(out);
        }
        (void)!::write(c, kPageCopy.data(), kPageCopy.size());
        ::close(c);
      }
    }
    ::close(ready[1]);
    char got = 'n';
    bound_ = ::read(ready[0], &got, 1) == 1 && got == 'y';
    ::close(ready[0]);
  }
  ~Squatter() { stop(); }
  bool bound() const { return bound_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool bound_ = false;
};

std::pair<int, std::string> runTool(std::vector<std::string> args) {
  DaemonProcess p(std::move(args));
  int status = p.wait(20s);
  return {status, p.output()};
}

TEST(PortSquat, DaemonKeepsEnforcingAndTheToolsRefuseTheSquatter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the squatter as another user";
  testing::TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = dir.file("apps/Blocked.app") + "/";
  testing::FakeApp app(prefix, "blocked");
  testing::writeBlockedAppConfig(data, prefix);
  const std::string log = dir.file("squat/requests.log");
  ASSERT_TRUE(base::makeDirs(dir.file("squat"), 0755));
  ASSERT_TRUE(base::writeFile(log, ""));
  ASSERT_TRUE(testing::chownToNobody(log));
  const auto port = static_cast<std::uint16_t>(testing::freeLoopbackPort());
  const std::string port_text = std::to_string(port);

  // The daemon ran once (its CLI token and key exist), then went down for a restart …
  {
    DaemonProcess first({"run", "--data-dir", data, "--port", port_text});
    ASSERT_TRUE(first.waitServing(port, 20s)) << first.output();
    first.signal(SIGKILL);  // a crash leaves the CLI token behind
    first.wait(10s);
  }
  // … and the child's program took the port in the gap.
  Squatter squatter(port, log);
  ASSERT_TRUE(squatter.bound());
  DaemonProcess daemon({"run", "--data-dir", data, "--port", port_text});
  ASSERT_TRUE(daemon.waitForOutput("enforcement goes on", 20s)) << daemon.output();

  ASSERT_TRUE(app.start());
  int status = 0;
  EXPECT_TRUE(app.waitExit(15s, status)) << "the blocked program ran unkilled\n" << daemon.output();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(daemon.wait(0ms), -1) << "the daemon gave up:\n" << daemon.output();

  auto [status_exit, status_out] = runTool({"status", "--data-dir", data, "--port", port_text});
  EXPECT_EQ(status_exit, 1);
  EXPECT_NE(status_out.find("데몬이 아닌 프로그램이 127.0.0.1:" + port_text +
                            "를 쓰고 있습니다 (사용자 65534의 프로그램)"),
            std::string::npos)
      << status_out;
  auto [pair_exit, pair_out] = runTool(
      {"pair", "--data-dir", data, "--port", port_text, "--server", "https://p.example", "246810"});
  EXPECT_EQ(pair_exit, 1);
  EXPECT_NE(pair_out.find("페어링 중단: 데몬이 아닌 프로그램이"), std::string::npos) << pair_out;
  EXPECT_EQ(pair_out.find("연결 완료"), std::string::npos) << pair_out;
  EXPECT_EQ(*base::readFile(log), "") << "the squatter received requests";

  // The port comes free: the daemon takes it within its longest retry wait.
  squatter.stop();
  ASSERT_TRUE(daemon.waitForOutput("api: listening on http://127.0.0.1:" + port_text, 20s))
      << daemon.output();
  auto [ok_exit, ok_out] = runTool({"status", "--data-dir", data, "--port", port_text});
  EXPECT_EQ(ok_exit, 0) << ok_out;
  EXPECT_NE(ok_out.find("Blocked"), std::string::npos) << ok_out;
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0) << daemon.output();
}

TEST(PortSquat, ServiceManagersSocketLeavesNoGapAcrossRestarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the squatter as another user";
  testing::TempDir dir;
  const std::string data = dir.file("data");
  const auto port = static_cast<std::uint16_t>(testing::freeLoopbackPort());
  // What systemd does for hearthold.socket: it binds the port and hands it over as fd 3.
  int held = testing::listenLoopback(port, /*inheritable=*/true);
  ASSERT_GE(held, 0);
  // fd 3 in the daemon, whatever number it has here.
  const std::string to_fd3 =
      held == 3 ? std::string()
                : " 3<&" + std::to_string(held) + " " + std::to_string(held) + "<&-";
  const std::vector<std::string> activation = {
      "/bin/sh", "-c", "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\" \"$@\"" + to_fd3};
  // A port in the configuration that is not free proves the daemon never binds it.
  int elsewhere = testing::listenLoopback(0);
  const std::string other_port = std::to_string(testing::boundPort(elsewhere));

  {
    DaemonProcess daemon({"run", "--data-dir", data, "--port", other_port}, activation);
    ASSERT_TRUE(daemon.waitForOutput("(service manager's socket)", 20s)) << daemon.output();
    auto answer = testing::roundTrip(port, testing::buildRequest("GET", "/api/status", port));
    EXPECT_EQ(answer.status, 200) << daemon.output();
    daemon.signal(SIGTERM);
    ASSERT_EQ(daemon.wait(20s), 0) << daemon.output();
    EXPECT_EQ(daemon.output().find("api_listen_failed"), std::string::npos);
  }

  // The daemon is down; the child's program cannot take the port …
  Squatter squatter(port, dir.file("unused.log"));
  EXPECT_FALSE(squatter.bound());
  // … and a client that connects now is answered by the next daemon, not refused.
  int early = testing::connectLoopback(port, 60s);
  ASSERT_GE(early, 0);
  ASSERT_TRUE(testing::sendAll(early, testing::buildRequest("GET", "/api/status", port)));
  DaemonProcess again({"run", "--data-dir", data, "--port", other_port}, activation);
  auto answer = testing::readUntilClose(early);
  EXPECT_EQ(answer.status, 200) << again.output();
  EXPECT_NE(answer.body.find("\"machine_id\""), std::string::npos);
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(20s), 0) << again.output();
  ::close(held);
  ::close(elsewhere);
}

}  // namespace
}  // namespace hearthold::cmd
