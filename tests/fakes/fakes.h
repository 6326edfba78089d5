#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logger.h"
#include "base/random.h"
#include "base/runner.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_time.h"

namespace hearthold::testing {

// A runner that answers from a script and remembers every call. Expectations are matched
// on the exact program and arguments; an unexpected call fails with "unexpected call".
class FakeRunner : public base::Runner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
  };
  using Handler = std::function<base::RunResult(const Call&)>;

  // Every call of exactly `program args` answers `output` (and `error` when given).
  void on(std::string program, std::vector<std::string> args, std::string output,
          std::optional<base::Error> error = std::nullopt);
  // Calls that no `on` matches go here (default: error "unexpected call").
  void fallback(Handler h);

  base::RunResult run(const base::Context& ctx, const std::string& program,
                      const std::vector<std::string>& args) override;

  std::vector<Call> calls() const;
  void clear();

 private:
  struct Rule {
    Call call;
    base::RunResult result;
  };
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  Handler fallback_;
  std::vector<Call> calls_;
};

// A wall clock standing still until the test moves it.
class FakeWallClock : public base::WallClock {
 public:
  explicit FakeWallClock(std::chrono::system_clock::time_point t, std::string zone = "Asia/Seoul")
      : t_(t), zone_(std::move(zone)) {}
  std::chrono::system_clock::time_point now() const override;
  std::string zone() const override { return zone_; }
  void set(std::chrono::system_clock::time_point t);
  void advance(std::chrono::system_clock::duration d);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point t_;
  std::string zone_;
};

class FakeMonotonicClock : public base::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  void advance(std::chrono::steady_clock::duration d);
  void set(std::chrono::steady_clock::time_point t);

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point t_{std::chrono::hours(1000)};
};

// Bytes 0, 1, 2, … (wrapping), or an error when told to fail.
class FakeRandom : public base::RandomSource {
 public:
  base::Status fill(std::span<std::uint8_t> out) override;
  bool failing = false;

 private:
  std::mutex mu_;
  std::uint8_t next_ = 0;
};

// A logger whose lines are kept for assertions; the time prefix (a fixed time) is cut off in
// messages().
class LogCapture {
 public:
  LogCapture();
  base::Logger& logger() { return logger_; }
  std::vector<std::string> lines() const;
  std::vector<std::string> messages() const;
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  FakeWallClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))};
  base::Logger logger_;
};

// Polls `predicate` with short real waits (1 ms, doubling up to 50 ms) until it holds, at
// most for `limit` of real time; returns whether it held. For what a test cannot step:
// another thread, process or socket. A predicate may step a FakeTime itself, so that a
// blocked call's time-out passes.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `body` in a forked child that has given up root for the "nobody" user (65534), so
// permission checks apply even when the tests run as root. Returns the child's exit code:
// the value `body` returned, or 125 when privileges could not be dropped. Without root the
// body runs in the child unchanged. Keep the body free of gtest assertions: report through
// the return value.
int runAsNobody(const std::function<int()>& body);
// Gives `path` to the "nobody" user (for files a runAsNobody body must reach).
bool chownToNobody(const std::string& path);

// A fresh directory under the system temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace hearthold::testing
