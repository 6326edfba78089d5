#include "identity/proof.h"

#include <cstring>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hearthold::identity {

namespace {

constexpr std::string_view kLabel = "hearthold-daemon-identity/1\n";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Error notDaemon(std::string why) { return base::Error(std::move(why), "not_daemon"); }

std::string_view asView(const crypto::Ed25519PublicKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

}  // namespace

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string proofMessage(std::uint16_t port, std::string_view challenge) {
  std::string m(kLabel);
  m += std::to_string(port);
  m.push_back('\n');
  m.append(challenge);
  return m;
}

base::Result<std::string> answerChallenge(const crypto::Ed25519KeyPair& key, std::uint16_t port,
                                          std::string_view challenge_hex) {
  if (challenge_hex.size() != kChallengeBytes * 2) {
    return base::fail(base::Error("challenge: want 64 hex digits", "bad_challenge"));
  }
  std::string challenge(kChallengeBytes, '\0');
  for (std::size_t i = 0; i < kChallengeBytes; ++i) {
    int hi = hexDigit(challenge_hex[2 * i]);
    int lo = hexDigit(challenge_hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return base::fail(base::Error("challenge: want 64 hex digits", "bad_challenge"));
    }
    challenge[i] = static_cast<char>(hi * 16 + lo);
  }
  std::string sig = crypto::ed25519Sign(key, proofMessage(port, challenge));
  if (sig.empty()) return base::fail("identity: signing failed");
  json::Writer w(160);
  w.beginObject()
      .key("key")
      .str(crypto::base64Encode(asView(key.public_key)))
      .key("signature")
      .str(crypto::base64Encode(sig))
      .endObject();
  return std::move(w.text());
}

base::Status checkAnswer(const crypto::Ed25519PublicKey& trusted, std::uint16_t port,
                         std::string_view challenge, std::string_view body) {
  auto doc = json::parseText(body);
  if (!doc || !doc->isObject()) return base::fail(notDaemon("identity answer is not JSON"));
  const json::Value* key = doc->find("key");
  const json::Value* sig = doc->find("signature");
  if (!key || !key->isString() || !sig || !sig->isString()) {
    return base::fail(notDaemon("identity answer lacks key or signature"));
  }
  auto key_bytes = crypto::base64Decode(key->asString());
  if (!key_bytes || *key_bytes != asView(trusted)) {
    return base::fail(notDaemon("identity answer names another key"));
  }
  auto sig_bytes = crypto::base64Decode(sig->asString());
  if (!sig_bytes || !crypto::ed25519Verify(trusted, proofMessage(port, challenge), *sig_bytes)) {
    return base::fail(notDaemon("identity signature does not verify"));
  }
  return base::ok();
}

std::string publicKeyText(const crypto::Ed25519PublicKey& key) {
  return crypto::base64Encode(asView(key)) + "\n";
}

base::Result<crypto::Ed25519PublicKey> readPublicKey(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return base::fail(text.error());
  auto raw = crypto::base64Decode(base::trimSpace(*text));
  crypto::Ed25519PublicKey key{};
  if (!raw || raw->size() != key.size()) {
    return base::fail(base::Error(base::format("%s: not a public key", path), "bad_key"));
  }
  std::memcpy(key.data(), raw->data(), key.size());
  return key;
}

}  // namespace hearthold::identity
