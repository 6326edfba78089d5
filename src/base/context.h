#pragma once

#include <chrono>
#include <optional>

#include "base/error.h"
#include "base/stop.h"

namespace hearthold::base {

// What a caller hands down with an operation that may wait: the stop token that cancels
// it and an optional deadline. Cheap to copy; narrowing the deadline never widens it.
struct Context {
  base::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  Context() = default;
  explicit Context(base::stop_token s) : stop(std::move(s)) {}

  // The same stop token with a deadline no later than now + `limit`.
  Context withTimeout(std::chrono::steady_clock::duration limit) const;
  bool cancelled() const { return stop.stop_requested(); }
  bool expired() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
  bool done() const { return cancelled() || expired(); }
  // "context canceled" (code "canceled") or "context deadline exceeded" (code
  // "deadline_exceeded"); only meaningful when done().
  Error err() const;
};

}  // namespace hearthold::base
