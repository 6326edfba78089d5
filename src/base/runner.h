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
  RunResult run(const Context& ctx, const std::string& program,
                const std::vector<std::string>& args) override;
};

}  // namespace hearthold::base
