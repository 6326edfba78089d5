#include "cmd/hearthold/pin_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>

#include "fakes/fakes.h"

namespace hearthold::cmd {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair the test types into: `master` is the keyboard and screen, the
// slave (`path`) is the terminal readParentPIN opens.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }

  bool echo() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void setFlag(tcflag_t termios::*field, tcflag_t flag, bool on) {
    termios t{};
    ::tcgetattr(slave_, &t);
    t.*field = on ? (t.*field | flag) : (t.*field & ~flag);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal showed, read until `needle` appears or two seconds pass.
  std::string screenUntil(const std::string& needle) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (screen_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
    }
    return screen_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string screen_;
};

// Reads a PIN on `pty` through the real /bin/stty in the background.
struct Prompt {
  Pty& pty;
  base::ExecRunner stty{pty.path()};
  std::future<base::Result<std::string>> result = std::async(std::launch::async, [this] {
    return readParentPIN({pty.path(), stty});
  });
  base::Result<std::string> get() {
    if (result.wait_for(10s) != std::future_status::ready) return base::fail("hung");
    return result.get();
  }
};

TEST(ReadParentPINTest, EchoIsOffWhileTypingAndBackAfterEveryOutcome) {
  struct Case {
    std::string name, keys;
    bool crlf_terminal;
    std::string pin, error;
  };
  const std::vector<Case> cases = {
      {"line", "4321\n", false, "4321", ""},
      {"wrong pin is still a line", "99x 9\n", false, "99x 9", ""},
      {"cr lf", "4321\r\n", true, "4321", ""},
      {"only one cr goes", "12\r\r\n", true, "12\r", ""},
      {"64 bytes without a line feed", std::string(70, '7') + "\n", false, "",
       "PIN 입력을 읽지 못했습니다"},
      {"end of input", "\x04", false, "", "PIN 입력을 읽지 못했습니다"},
  };
  for (const auto& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // With -icrnl the terminal hands the carriage return through, as a serial line would.
    pty.setFlag(&termios::c_iflag, ICRNL, !c.crlf_terminal);
    ASSERT_TRUE(pty.echo());
    Prompt prompt{pty};
    EXPECT_NE(pty.screenUntil("부모 PIN: ").find("부모 PIN: "), std::string::npos) << c.name;
    EXPECT_FALSE(pty.echo()) << c.name;
    pty.type(c.keys);
    auto got = prompt.get();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.pin) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
    EXPECT_TRUE(pty.echo()) << c.name;
    EXPECT_EQ(pty.screenUntil("\n").find(c.keys.substr(0, 4)), std::string::npos)
        << c.name << ": typed keys were echoed";
  }
}

TEST(ReadParentPINTest, SignalsCancelAndLeaveTheOldHandlersInPlace) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Prompt prompt{pty};
    pty.screenUntil("부모 PIN: ");
    pty.type("12");
    ::kill(::getpid(), sig);
    auto got = prompt.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "PIN 입력이 취소되었습니다");
    EXPECT_TRUE(pty.echo());
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(ReadParentPINTest, TerminalFailuresStopWithTheirMessages) {
  testing::FakeRunner runner;
  auto none = readParentPIN({"/nonexistent/tty", runner});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "부모 PIN 입력을 위해 터미널에서 실행하세요");
  EXPECT_TRUE(runner.calls().empty());

  Pty pty;
  ASSERT_TRUE(pty.ok());
  using Call = testing::FakeRunner::Call;
  {
    testing::FakeRunner stty;
    stty.on("/bin/stty", {"-g"}, "stty: not a tty\n", base::Error("exit status 1"));
    auto got = readParentPIN({pty.path(), stty});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "터미널 설정을 읽을 수 없어 PIN 입력을 중단했습니다");
  }
  {
    testing::FakeRunner stty;
    stty.on("/bin/stty", {"-g"}, "saved\n");
    stty.on("/bin/stty", {"-echo"}, "", base::Error("exit status 1"));
    auto got = readParentPIN({pty.path(), stty});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "PIN 입력 숨김을 설정할 수 없어 중단했습니다");
    EXPECT_EQ(stty.calls().size(), 2u);
  }
  {
    // A PIN that was read does not count when the terminal could not be put back.
    testing::FakeRunner stty;
    stty.on("/bin/stty", {"-g"}, "  500:5:bf:8a3b:3:1c \n");
    stty.on("/bin/stty", {"-echo"}, "");
    stty.on("/bin/stty", {"500:5:bf:8a3b:3:1c"}, "", base::Error("exit status 1"));
    auto result = std::async(std::launch::async, [&] { return readParentPIN({pty.path(), stty}); });
    pty.screenUntil("부모 PIN: ");
    pty.type("1234\n");
    auto got = result.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "터미널 설정 복원 실패; 제거하지 않았습니다. 터미널에서 stty echo를 실행하세요");
    EXPECT_EQ(stty.calls(), (std::vector<Call>{{"/bin/stty", {"-g"}},
                                               {"/bin/stty", {"-echo"}},
                                               {"/bin/stty", {"500:5:bf:8a3b:3:1c"}}}));
  }
}

}  // namespace
}  // namespace hearthold::cmd
