#include "base/context.h"

#include <algorithm>

namespace hearthold::base {

Context Context::withTimeout(const MonotonicClock& on,
                             std::chrono::steady_clock::duration limit) const {
  Context c = *this;
  const auto now = on.now();
  auto candidate = now + limit;
  // An earlier deadline, possibly on another clock, carries over as the time it has left.
  if (auto left = remaining(); left && now + *left < candidate) candidate = now + *left;
  c.deadline = candidate;
  c.clock = &on;
  return c;
}

std::optional<std::chrono::steady_clock::duration> Context::remaining() const {
  if (!deadline) return std::nullopt;
  return std::max(*deadline - clock->now(), std::chrono::steady_clock::duration::zero());
}

Error Context::err() const {
  if (cancelled()) return Error("context canceled", "canceled");
  return Error("context deadline exceeded", "deadline_exceeded");
}

}  // namespace hearthold::base
