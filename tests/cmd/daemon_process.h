#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/loopback.h"

namespace hearthold::testing {

// The real hearthold program started as a child process, its standard output and error
// collected through a pipe. Killed on destruction if still running.
class DaemonProcess {
 public:
  explicit DaemonProcess(std::vector<std::string> args);
  // Started through `wrapper` (e.g. {"/usr/bin/prlimit", "--nofile=256:256", "--"}), which
  // must exec the program in the same process.
  DaemonProcess(std::vector<std::string> args, std::vector<std::string> wrapper);
  // With `env` ("NAME=value" items) added to this process's environment, replacing the
  // variables of the same names.
  DaemonProcess(std::vector<std::string> args, std::vector<std::string> wrapper,
                std::vector<std::string> env);
  pid_t pid() const { return pid_; }
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Reads output until `needle` appears or `limit` passes; true when it appeared.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit);
  // Waits up to `limit` for the "listening on" line, then a few seconds more until
  // 127.0.0.1:`port` accepts (the line is written just before the listener binds).
  bool waitServing(int port, std::chrono::milliseconds limit);
  void signal(int sig);
  // Waits for the exit (reading the remaining output); the exit status, or -1 on timeout.
  int wait(std::chrono::milliseconds limit);
  const std::string& output() const { return output_; }

 private:
  void readAvailable(int timeout_ms);
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

// Writes <data_dir>/config.json with one application, "blocked", whose executables begin with
// `prefix` and which is allowed on no day; the monitor passes every second.
void writeBlockedAppConfig(const std::string& data_dir, const std::string& prefix);

// The program under test.
std::string heartholdBinary();

}  // namespace hearthold::testing
