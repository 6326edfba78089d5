#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace hearthold::testing {

// A limited application for daemon tests: /bin/sleep copied into `dir` as `name`, so the
// monitor sees an executable path inside `dir`. Killed on destruction if still running.
class FakeApp {
 public:
  FakeApp(const std::string& dir, const std::string& name);
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // Starts it sleeping for two minutes; false when it could not start.
  bool start();
  // Waits up to `limit` for it to end; true, with its wait status in `status`, when it did.
  bool waitExit(std::chrono::milliseconds limit, int& status);
  // Kills and reaps it.
  void quit();

 private:
  std::string exe_;
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace hearthold::testing
