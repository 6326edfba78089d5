#include "base/context.h"

#include <condition_variable>
#include <mutex>

namespace hearthold::base {

Context Context::withTimeout(std::chrono::steady_clock::duration limit) const {
  Context c = *this;
  auto candidate = std::chrono::steady_clock::now() + limit;
  if (!c.deadline || candidate < *c.deadline) c.deadline = candidate;
  return c;
}

Error Context::err() const {
  if (cancelled()) return Error("context canceled", "canceled");
  return Error("context deadline exceeded", "deadline_exceeded");
}

bool sleepFor(const std::stop_token& stop, std::chrono::steady_clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace hearthold::base
