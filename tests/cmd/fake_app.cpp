#include "fake_app.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/fakes.h"

extern char** environ;

namespace hearthold::testing {

FakeApp::FakeApp(const std::string& dir, const std::string& name) : name_(name) {
  std::filesystem::create_directories(dir);
  exe_ = (std::filesystem::path(dir) / name).string();
  std::filesystem::copy_file("/bin/sleep", exe_);
}

FakeApp::~FakeApp() { quit(); }

bool FakeApp::start() {
  std::string arg1 = "120";
  char* argv[] = {name_.data(), arg1.data(), nullptr};
  if (posix_spawn(&pid_, exe_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  return pid_ > 0;
}

bool FakeApp::waitExit(std::chrono::milliseconds limit, int& status) {
  if (pid_ <= 0) return false;
  if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return false;
  pid_ = -1;
  return true;
}

void FakeApp::quit() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace hearthold::testing
