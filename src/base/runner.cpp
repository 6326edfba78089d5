#include "base/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/format.h"

extern char** environ;

namespace hearthold::base {

namespace {

// The child's combined output is kept up to this size; more is read and dropped so a
// chatty tool can never block on a full pipe or exhaust memory.
constexpr std::size_t kMaxOutput = 8 << 20;

#if defined(__linux__) && !defined(HEARTHOLD_PORTABLE)
// pipe2 makes both ends close-on-exec at birth, so spawns from other threads never see them.
bool closeOnExecPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
struct SpawnTurn {
  void release() {}
};
#else
bool closeOnExecPipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = e;
      return false;
    }
  }
  return true;
}
// Between pipe() and fcntl() the ends are inheritable: a spawn from another thread in that
// moment would hand our write end to its child, and our read would wait for that child to
// end. Spawns through ExecRunner take turns from pipe() until the parent's write end is
// closed.
std::mutex spawn_mu;
struct SpawnTurn {
  std::unique_lock<std::mutex> lock{spawn_mu};
  void release() {
    if (lock.owns_lock()) lock.unlock();
  }
};
#endif

// macOS can close every descriptor but the redirected ones in the child, whatever other
// code in the process opened without close-on-exec.
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
constexpr short kCloseOthersInChild = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
constexpr short kCloseOthersInChild = 0;
#endif

std::string signalName(int sig) {
  if (sig == SIGKILL) return "killed";
  const char* name = strsignal(sig);
  return name ? std::string(name) : "signal " + std::to_string(sig);
}

}  // namespace

RunResult ExecRunner::run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) {
  RunResult result;
  if (ctx.done()) {
    result.error = ctx.err();
    return result;
  }
  SpawnTurn turn;
  int fds[2];
  if (!closeOnExecPipe(fds)) {
    result.error = sysError("fork/exec " + program, errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path_.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | kCloseOthersInChild;
  if (own_group_) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  turn.release();
  if (rc != 0) {
    ::close(fds[0]);
    result.error = sysError("fork/exec " + program, rc);
    return result;
  }

  bool killed_for_context = false;
  std::optional<Error> context_error;
  // A cancelled or expired context ends the whole process group (or only the program when it
  // runs in the caller's group), once.
  auto killIfCancelled = [&] {
    if (killed_for_context || !ctx.done()) return;
    context_error = ctx.err();
    ::kill(own_group_ ? -pid : pid, SIGKILL);
    killed_for_context = true;
  };
  std::array<char, 16384> buf;
  for (;;) {
    killIfCancelled();
    int wait_ms = 50;
    if (auto remaining = ctx.remaining(); remaining && !killed_for_context) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
      if (left.count() < wait_ms) wait_ms = static_cast<int>(left.count());
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    ssize_t got = ::read(fds[0], buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;  // every holder of the write end is gone
    if (result.output.size() < kMaxOutput) {
      result.output.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(got),
                                                             kMaxOutput - result.output.size()));
    }
  }
  ::close(fds[0]);
  // Children of the program that kept the pipe open are gone with the group; make sure
  // the program itself is reaped even when it closed its output early and kept running.
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    killIfCancelled();
    ::usleep(2000);
  }
  if (killed_for_context) {
    result.error = *context_error;
    return result;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.error = Error(format("exit status %d", WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    result.error = Error("signal: " + signalName(WTERMSIG(status)));
  }
  return result;
}

}  // namespace hearthold::base
