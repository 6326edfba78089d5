#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/data_dir.h"
#include "base/error.h"
#include "crypto/crypto.h"

namespace hearthold::identity {

// How a client tells the root daemon from any other program on its port: it sends a fresh
// random challenge to GET /api/identity?challenge=<64 hex digits>, and the daemon answers
// {"key": base64 public key, "signature": base64 Ed25519 signature} over proofMessage for
// the port the request arrived on. Only root can read the private key, so a program that
// squats the port (or relays to a daemon on another port) cannot answer.

inline constexpr std::size_t kChallengeBytes = 32;

// Where the installed daemon publishes its public key: root-owned and world-readable,
// outside the private data directory, so the tray app of any user can read it.
inline constexpr std::string_view kDarwinPublishedKey = "/Library/Hearthold/daemon-key.pub";
inline constexpr std::string_view kLinuxPublishedKey = "/etc/hearthold/daemon-key.pub";
// The key pair's file names inside the data directory.
inline constexpr std::string_view kPrivateKeyFile = base::DataDir::kDaemonKey;
inline constexpr std::string_view kPublicKeyFile = base::DataDir::kDaemonPublicKey;

// The exact bytes signed: a fixed label, the port and the raw challenge.
std::string proofMessage(std::uint16_t port, std::string_view challenge);

// The daemon's answer body for a challenge given as 64 hex digits. Error code
// "bad_challenge" for any other text.
[[nodiscard]] base::Result<std::string> answerChallenge(const crypto::Ed25519KeyPair& key,
                                                        std::uint16_t port,
                                                        std::string_view challenge_hex);

// Checks an answer body against the key the client trusts. Error code "not_daemon" with a
// message for logs when the answer is unreadable, names another key or does not verify.
[[nodiscard]] base::Status checkAnswer(const crypto::Ed25519PublicKey& trusted, std::uint16_t port,
                                       std::string_view challenge, std::string_view body);

// A public key file: base64 of the 32 raw bytes and a line break.
std::string publicKeyText(const crypto::Ed25519PublicKey& key);
// Reads such a file; a missing file is an error for which isNotExist holds, anything but
// one key is code "bad_key".
[[nodiscard]] base::Result<crypto::Ed25519PublicKey> readPublicKey(const std::string& path);

// Lower-case hex of bytes (the challenge on the wire).
std::string hexOf(std::string_view bytes);

}  // namespace hearthold::identity
