#pragma once

#include <string>

#include "base/error.h"
#include "base/random.h"
#include "crypto/crypto.h"

namespace hearthold::identity {

// The daemon's identity key pair, kept in `data_dir` (private half mode 0600, public half
// beside it). Made with `random` at the first start; a private key file that cannot be read
// as a key is replaced by a new pair (clients then trust the new public half). Also
// (re)writes the public half in the data directory when it differs.
[[nodiscard]] base::Result<crypto::Ed25519KeyPair> loadOrCreateKey(const std::string& data_dir,
                                                                   base::RandomSource& random);

// Writes the public half to `path` (mode 0644, its folder made 0755 when missing) unless
// it already holds exactly that key.
[[nodiscard]] base::Status publishPublicKey(const crypto::Ed25519PublicKey& key,
                                            const std::string& path);

}  // namespace hearthold::identity
