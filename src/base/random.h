#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace hearthold::base {

// A source of random bytes. The production source is the operating system's
// cryptographic generator; tests pass a deterministic one.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  [[nodiscard]] virtual Status fill(std::span<std::uint8_t> out) = 0;
};

// getentropy(3); thread-safe.
class OsRandom final : public RandomSource {
 public:
  [[nodiscard]] Status fill(std::span<std::uint8_t> out) override;
};

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hexEncode(std::span<const std::uint8_t> bytes);
// `n` random bytes as 2n hexadecimal characters.
[[nodiscard]] Result<std::string> randomHex(RandomSource& source, std::size_t n);

}  // namespace hearthold::base
