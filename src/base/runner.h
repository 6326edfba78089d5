#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace hearthold::base {

// What a program run gives back: its combined standard output and standard error (also
// when it failed) and an error when it could not start, exited non-zero, or was killed at
// the context's deadline or cancellation.
struct RunResult {
  std::string output;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Runs a program by absolute path with separate arguments (never through a shell).
// Implementations must be safe to call from several threads at once.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual RunResult run(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args) = 0;
};

// Runs the real program in a process group of its own; at the deadline or on
// cancellation the whole group is killed with SIGKILL.
// Errors: "fork/exec <program>: <reason>" (start failure), "exit status N",
// "signal: <name>", and at the deadline / on cancellation the context's error
// ("context deadline exceeded" / "context canceled", codes "deadline_exceeded" / "canceled").
class ExecRunner final : public Runner {
 public:
  ExecRunner() = default;
  // Programs read `stdin_path` (opened read-only in the child) instead of /dev/null and
  // stay in the caller's process group: stty works on the terminal that is its standard
  // input, and changing a controlling terminal from another (background) group would stop
  // it with SIGTTOU. At the deadline only the program itself is killed.
  explicit ExecRunner(std::string stdin_path)
      : stdin_path_(std::move(stdin_path)), own_group_(false) {}

  RunResult run(const Context& ctx, const std::string& program,
                const std::vector<std::string>& args) override;

 private:
  std::string stdin_path_ = "/dev/null";
  bool own_group_ = true;
};

}  // namespace hearthold::base
