#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/random.h"

namespace hearthold::pin {

// bcrypt cost of new PIN hashes.
inline constexpr int kPinCost = 10;

// The bcrypt hash of `pin` in the standard text form "$2a$10$<22 salt><31 hash>" (60
// characters), salted with 16 bytes from `random`. Fails when the random source fails or
// the PIN holds a NUL byte (bcrypt would ignore what follows it). Thread-safe.
[[nodiscard]] base::Result<std::string> hashPin(std::string_view pin, base::RandomSource& random);

// Whether `pin` matches `hash`, a bcrypt text of version 2a, 2b or 2y. Anything else,
// including a malformed hash, is a mismatch. The final comparison is constant-time.
// Thread-safe; costs one bcrypt run at the hash's cost.
bool comparePin(std::string_view hash, std::string_view pin);

// Constant-time equality of two texts (false at once when the lengths differ).
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace hearthold::pin
