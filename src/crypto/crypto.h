#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/random.h"

namespace hearthold::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
// Lower-case hexadecimal of a digest.
std::string hex(const Digest& d);

// SHA-256 over data fed in pieces (large files read in chunks). Not thread-safe.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Standard base64 with padding (RFC 4648 §4).
std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end and
// only as needed, no blanks or line breaks anywhere. Error code "bad_base64".
[[nodiscard]] base::Result<std::string> base64Decode(std::string_view text);

// A raw 32-byte Ed25519 public key.
using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Parses a DER SubjectPublicKeyInfo (RFC 5280/8410) holding an Ed25519 key.
// Error code "bad_key" for anything else (other algorithms, trailing bytes, bad DER).
[[nodiscard]] base::Result<Ed25519PublicKey> parseEd25519SPKI(std::string_view der);
// The DER SubjectPublicKeyInfo of a raw key (44 bytes).
std::string ed25519SPKI(const Ed25519PublicKey& key);
// RFC 8032 verification of `signature` (64 bytes) over exactly `message`.
bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature);

// A private key for signing: the parent service's policies, the daemon's identity, tests.
struct Ed25519KeyPair {
  std::array<std::uint8_t, 32> seed{};  // the RFC 8032 private key
  Ed25519PublicKey public_key{};
};
[[nodiscard]] base::Result<Ed25519KeyPair> ed25519Generate(base::RandomSource& random);
[[nodiscard]] base::Result<Ed25519KeyPair> ed25519FromSeed(std::string_view seed32);
// The 64-byte RFC 8032 signature; empty only if OpenSSL itself fails.
std::string ed25519Sign(const Ed25519KeyPair& key, std::string_view message);

}  // namespace hearthold::crypto
