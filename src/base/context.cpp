#include "base/context.h"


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

}  // namespace hearthold::base
