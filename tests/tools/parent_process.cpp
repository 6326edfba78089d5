#include "parent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hearthold::testing {

namespace {

pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::string bin = HEARTHOLD_PARENT_BINARY;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{bin.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

ParentRun runParent(const std::vector<std::string>& args) {
  ParentRun run;
  // Files rather than pipes: a long listing can never block the child on a full pipe.
  char out_name[] = "/tmp/parent-out-XXXXXX";
  char err_name[] = "/tmp/parent-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);
  pid_t pid = spawn(args, out_fd, err_fd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit = WEXITSTATUS(status);
  }
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  run.out = drain(out_fd);
  run.err = drain(err_fd);
  close(out_fd);
  close(err_fd);
  return run;
}

ParentServer::ParentServer(std::vector<std::string> args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  args.insert(args.begin(), "serve");
  pid_ = spawn(args, fds[1], fds[1]);
  close(fds[1]);
  fd_ = fds[0];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output_.find('\n') == std::string::npos && fd_ >= 0 &&
         std::chrono::steady_clock::now() < end) {
    readSome(50);
  }
  if (auto nl = output_.find('\n'); nl != std::string::npos && output_.starts_with("http")) {
    url_ = output_.substr(0, nl);
  }
}

ParentServer::~ParentServer() { stop(); }

void ParentServer::readSome(int timeout_ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<std::size_t>(n));
  } else {
    close(fd_);
    fd_ = -1;
  }
}

int ParentServer::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t w = 0;
  while ((w = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    readSome(20);
  }
  if (w == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  while (fd_ >= 0) readSome(100);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace hearthold::testing
