#include "daemon_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "config/config.h"

extern char** environ;

namespace hearthold::testing {

void writeBlockedAppConfig(const std::string& data_dir, const std::string& prefix) {
  std::filesystem::create_directories(data_dir);
  auto cfg = config::Default();
  cfg.machine_id = "m1";
  cfg.machine_name = "kid";
  cfg.tick_seconds = 1;
  config::App app;
  app.id = "blocked";
  app.name = "Blocked";
  app.match.path_prefix = prefix;
  for (auto d : config::kDayKeys) app.days[std::string(d)] = config::DayRule{false, 0, {}};
  cfg.apps = {app};
  cfg.Normalize();
  (void)config::Save(cfg, data_dir + "/config.json");
}

std::string heartholdBinary() { return std::string(HEARTHOLD_BINARY_DIR) + "/hearthold"; }

DaemonProcess::DaemonProcess(std::vector<std::string> args) : DaemonProcess(std::move(args), {}) {}

DaemonProcess::DaemonProcess(std::vector<std::string> args, std::vector<std::string> wrapper)
    : DaemonProcess(std::move(args), std::move(wrapper), {}) {}

namespace {

std::string_view envName(std::string_view item) { return item.substr(0, item.find('=')); }

}  // namespace

DaemonProcess::DaemonProcess(std::vector<std::string> args, std::vector<std::string> wrapper,
                             std::vector<std::string> env) {
  // A test daemon never takes over this machine's DNS, unless a test names the address itself.
  ::setenv("HEARTHOLD_DNS_ADDR", "127.0.0.1:0", 0);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& item) {
      return envName(item) == envName(*e);
    });
    if (!replaced) envp.push_back(*e);
  }
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::string bin = heartholdBinary();
  std::vector<char*> argv;
  for (auto& w : wrapper) argv.push_back(w.data());
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  fd_ = fds[0];
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void DaemonProcess::readAvailable(int timeout_ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
  if (n == 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool DaemonProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (output_.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || fd_ < 0)
      return output_.find(needle) != std::string::npos;
    readAvailable(50);
  }
  return true;
}

bool DaemonProcess::waitServing(int port, std::chrono::milliseconds limit) {
  return waitForOutput("listening on", limit) && waitAccepting(port);
}

void DaemonProcess::signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

int DaemonProcess::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    readAvailable(20);
    pid_t w = waitpid(pid_, &status_, WNOHANG);
    if (w == pid_)
      exited_ = true;
    else if (std::chrono::steady_clock::now() >= end)
      return -1;
  }
  while (fd_ >= 0) readAvailable(100);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace hearthold::testing
