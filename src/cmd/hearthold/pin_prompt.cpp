#include "cmd/hearthold/pin_prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include "base/context.h"
#include "base/text.h"

namespace hearthold::cmd {

namespace {

constexpr std::size_t kMaxPinLine = 64;
constexpr const char* kStty = "/bin/stty";
constexpr std::array<int, 3> kCancelSignals{SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe that the signal handler wakes the reader through.
volatile sig_atomic_t g_wake_fd = -1;

void onCancelSignal(int) {
  int fd = g_wake_fd;
  if (fd >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
}

// SIGINT, SIGTERM and SIGHUP turned into a readable pipe while it lives; the previous
// actions come back at stop() or destruction.
class CancelSignals {
 public:
  CancelSignals() {
    // pipe + fcntl rather than pipe2, which macOS lacks; the prompt runs before the tool
    // starts any other thread, so nothing can spawn in the gap and inherit the ends.
    if (::pipe(fds_) != 0) return;
    for (int fd : fds_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_wake_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = onCancelSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      ::sigaction(kCancelSignals[i], &sa, &old_[i]);
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCancelSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &old_mask_);
    active_ = true;
  }
  ~CancelSignals() {
    stop();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  CancelSignals(const CancelSignals&) = delete;
  CancelSignals& operator=(const CancelSignals&) = delete;

  bool active() const { return active_; }
  int fd() const { return fds_[0]; }
  void stop() {
    if (!active_) return;
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      ::sigaction(kCancelSignals[i], &old_[i], nullptr);
    }
    g_wake_fd = -1;
    active_ = false;
  }

 private:
  int fds_[2] = {-1, -1};
  std::array<struct sigaction, 3> old_{};
  sigset_t old_mask_{};
  bool active_ = false;
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

enum class LineEnd { Line, Failed, Cancelled };

// Reads one byte at a time so nothing after the line feed is taken from the terminal.
LineEnd readLine(int tty, int cancel_fd, std::string& line) {
  while (line.size() < kMaxPinLine) {
    std::array<pollfd, 2> fds{pollfd{tty, POLLIN, 0}, pollfd{cancel_fd, POLLIN, 0}};
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LineEnd::Failed;
    }
    if (fds[1].revents != 0) return LineEnd::Cancelled;
    if (fds[0].revents == 0) continue;
    char c = 0;
    ssize_t got = ::read(tty, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return LineEnd::Failed;
    line.push_back(c);
    if (c == '\n') return LineEnd::Line;
  }
  // What was typed beyond the limit must not reach the shell once the prompt is gone.
  ::tcflush(tty, TCIFLUSH);
  return LineEnd::Failed;
}

}  // namespace

base::Result<std::string> readParentPIN(const PinTerminal& terminal) {
  int tty = ::open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return base::fail("부모 PIN 입력을 위해 터미널에서 실행하세요");

  const base::Context ctx;
  base::RunResult saved = terminal.stty.run(ctx, kStty, {"-g"});
  if (!saved.ok()) {
    ::close(tty);
    return base::fail("터미널 설정을 읽을 수 없어 PIN 입력을 중단했습니다");
  }
  if (!terminal.stty.run(ctx, kStty, {"-echo"}).ok()) {
    ::close(tty);
    return base::fail("PIN 입력 숨김을 설정할 수 없어 중단했습니다");
  }

  CancelSignals signals;
  base::Result<std::string> result = base::fail("PIN 입력을 읽지 못했습니다");
  if (signals.active()) {
    writeAll(tty, "부모 PIN: ");
    std::string line;
    switch (readLine(tty, signals.fd(), line)) {
      case LineEnd::Line:
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result = std::move(line);
        break;
      case LineEnd::Cancelled:
        result = base::fail("PIN 입력이 취소되었습니다");
        break;
      case LineEnd::Failed:
        break;
    }
  }

  signals.stop();
  std::string settings(base::trimSpace(saved.output));
  bool restored = terminal.stty.run(ctx, kStty, {settings}).ok();
  writeAll(tty, "\n");
  if (!restored) {
    result =
        base::fail("터미널 설정 복원 실패; 제거하지 않았습니다. 터미널에서 stty echo를 실행하세요");
  }
  ::close(tty);
  return result;
}

}  // namespace hearthold::cmd
