#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace hearthold::crypto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// DER of SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (0 unused bits) } before the
// 32 key bytes. DER has one encoding per value and RFC 8410 forbids parameters for Ed25519,
// so a valid key is exactly these 12 bytes followed by the key.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                         0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::size_t kSpkiSize = sizeof(kSpkiPrefix) + 32;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Digest sha256(std::string_view data) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

std::string hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  for (std::uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

struct Sha256::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr);
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size());
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), d.data(), &len);
  // Ready for another round rather than undefined after finish.
  EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr);
  return d;
}

base::Result<Ed25519PublicKey> parseEd25519SPKI(std::string_view der) {
  if (der.size() != kSpkiSize || std::memcmp(der.data(), kSpkiPrefix, sizeof(kSpkiPrefix)) != 0)
    return base::fail(base::Error("not a DER Ed25519 public key", "bad_key"));
  Ed25519PublicKey key{};
  std::memcpy(key.data(), der.data() + sizeof(kSpkiPrefix), key.size());
  // Let OpenSSL see it once, so a key it would refuse is refused here, not at verify time.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return base::fail(base::Error("not a usable Ed25519 public key", "bad_key"));
  return key;
}

std::string ed25519SPKI(const Ed25519PublicKey& key) {
  std::string out(reinterpret_cast<const char*>(kSpkiPrefix), sizeof(kSpkiPrefix));
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  return out;
}

bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature) {
  if (signature.size() != 64) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

base::Result<Ed25519KeyPair> ed25519FromSeed(std::string_view seed32) {
  if (seed32.size() != 32)
    return base::fail(base::Error("an Ed25519 seed has 32 bytes", "bad_key"));
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed32), 32));
  if (!pkey) return base::fail(base::Error("Ed25519 key from seed failed", "bad_key"));
  Ed25519KeyPair pair;
  std::memcpy(pair.seed.data(), seed32.data(), 32);
  std::size_t len = pair.public_key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pair.public_key.data(), &len) != 1 || len != 32)
    return base::fail(base::Error("Ed25519 public key derivation failed", "bad_key"));
  return pair;
}

base::Result<Ed25519KeyPair> ed25519Generate(base::RandomSource& random) {
  std::array<std::uint8_t, 32> seed{};
  if (auto st = random.fill(seed); !st)
    return base::fail(
        base::Error::wrapping("Ed25519 key generation: " + st.error().message(), st.error()));
  auto pair = ed25519FromSeed(std::string_view(reinterpret_cast<const char*>(seed.data()), 32));
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

std::string ed25519Sign(const Ed25519KeyPair& key, std::string_view message) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return {};
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return {};
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                     message.size()) != 1 ||
      len != 64)
    return {};
  return sig;
}

}  // namespace hearthold::crypto
