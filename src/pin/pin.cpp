#include "pin/pin.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/format.h"

namespace hearthold::pin {

namespace {

constexpr std::size_t kHashLength = 60;

bool bcryptPrefix(std::string_view hash) {
  return hash.size() == kHashLength &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// crypt_r on a heap-allocated work area (it is about 32 KiB, too large for small stacks).
std::string runCrypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // Failures give NULL or a text starting with "*", which never equals a bcrypt hash.
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

}  // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::Result<std::string> hashPin(std::string_view pin, base::RandomSource& random) {
  if (pin.find('\0') != std::string_view::npos) return base::fail("PIN에 NUL 문자가 있습니다");
  std::array<std::uint8_t, 16> salt{};
  if (auto st = random.fill(salt); !st)
    return base::fail(base::wrap(st.error(), "bcrypt salt: %w"));
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn("$2a$", kPinCost, reinterpret_cast<const char*>(salt.data()), salt.size(),
                       setting.data(), static_cast<int>(setting.size())) == nullptr) {
    return base::fail(base::sysError("bcrypt gensalt", errno));
  }
  std::string hash = runCrypt(std::string(pin), setting.data());
  if (hash.size() != kHashLength) return base::fail("bcrypt: hashing failed");
  return hash;
}

bool comparePin(std::string_view hash, std::string_view pin) {
  if (!bcryptPrefix(hash) || pin.find('\0') != std::string_view::npos) return false;
  std::string computed = runCrypt(std::string(pin), std::string(hash));
  return constantTimeEqual(computed, hash);
}

}  // namespace hearthold::pin
