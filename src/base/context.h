#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/stop.h"

namespace hearthold::base {

// What a caller hands down with an operation that may wait: the stop token that cancels
// it and an optional deadline on a monotonic clock. Cheap to copy; narrowing the deadline
// never widens it.
struct Context {
  base::stop_token stop;
  // Set together by withTimeout: the deadline is a time on `clock`, which outlives the context.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const MonotonicClock* clock = nullptr;

  Context() = default;
  explicit Context(base::stop_token s) : stop(std::move(s)) {}

  // The same stop token with a deadline no later than `clock`'s now + `limit`.
  Context withTimeout(const MonotonicClock& clock, std::chrono::steady_clock::duration limit) const;
  bool cancelled() const { return stop.stop_requested(); }
  bool expired() const { return deadline && clock->now() >= *deadline; }
  bool done() const { return cancelled() || expired(); }
  // Time left before the deadline (zero once it has passed); nothing without a deadline.
  std::optional<std::chrono::steady_clock::duration> remaining() const;
  // "context canceled" (code "canceled") or "context deadline exceeded" (code
  // "deadline_exceeded"); only meaningful when done().
  Error err() const;
};

}  // namespace hearthold::base
