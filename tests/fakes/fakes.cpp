#include "fakes/fakes.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace hearthold::testing {

void FakeRunner::on(std::string program, std::vector<std::string> args, std::string output,
                    std::optional<base::Error> error) {
  std::lock_guard lock(mu_);
  rules_.push_back({{std::move(program), std::move(args)}, {std::move(output), std::move(error)}});
}

void FakeRunner::fallback(Handler h) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(h);
}

base::RunResult FakeRunner::run(const base::Context&, const std::string& program,
                                const std::vector<std::string>& args) {
  Call call{program, args};
  Handler fallback;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    for (const auto& r : rules_) {
      if (r.call == call) return r.result;
    }
    fallback = fallback_;
  }
  if (fallback) return fallback(call);
  return {"", base::Error("unexpected call: " + program)};
}

std::vector<FakeRunner::Call> FakeRunner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeRunner::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

std::chrono::system_clock::time_point FakeWallClock::now() const {
  std::lock_guard lock(mu_);
  return t_;
}
void FakeWallClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  t_ = t;
}
void FakeWallClock::advance(std::chrono::system_clock::duration d) {
  std::lock_guard lock(mu_);
  t_ += d;
}

std::chrono::steady_clock::time_point FakeMonotonicClock::now() const {
  std::lock_guard lock(mu_);
  return t_;
}
void FakeMonotonicClock::advance(std::chrono::steady_clock::duration d) {
  std::lock_guard lock(mu_);
  t_ += d;
}
void FakeMonotonicClock::set(std::chrono::steady_clock::time_point t) {
  std::lock_guard lock(mu_);
  t_ = t;
}

base::Status FakeRandom::fill(std::span<std::uint8_t> out) {
  if (failing) return base::fail(base::Error("random source failed"));
  std::lock_guard lock(mu_);
  for (auto& b : out) b = next_++;
  return base::ok();
}

LogCapture::LogCapture()
    : logger_(
          [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
          },
          clock_) {}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& l : lines()) out.push_back(l.size() > 20 ? l.substr(20) : std::string());
  return out;
}

bool LogCapture::contains(std::string_view needle) const {
  for (const auto& l : lines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (predicate()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Quick at first, then at most 50 ms apart: a predicate may be a request to a daemon.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int runAsNobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool chownToNobody(const std::string& path) {
  if (::geteuid() != 0) return true;
  return ::chown(path.c_str(), 65534, 65534) == 0;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "hearthold-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) {
    // Tests may have made parts read-only; restore access so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

}  // namespace hearthold::testing
