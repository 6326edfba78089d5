#include "identity/daemon_key.h"

#include "base/data_dir.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "identity/proof.h"

namespace hearthold::identity {

namespace {

std::string parentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

base::Result<crypto::Ed25519KeyPair> readPrivateKey(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return base::fail(text.error());
  auto seed = crypto::base64Decode(base::trimSpace(*text));
  if (!seed) return base::fail(base::Error(base::format("%s: not a key", path), "bad_key"));
  return crypto::ed25519FromSeed(*seed);
}

}  // namespace

base::Result<crypto::Ed25519KeyPair> loadOrCreateKey(const std::string& data_dir,
                                                     base::RandomSource& random) {
  const std::string path = base::DataDir(data_dir).daemonKey();
  auto key = readPrivateKey(path);
  if (!key && !base::isNotExist(key.error()) && !base::hasCode(key.error(), "bad_key")) {
    return base::fail(base::wrap(key.error(), "데몬 키 읽기 실패: %w"));
  }
  if (!key) {
    key = crypto::ed25519Generate(random);
    if (!key) return base::fail(base::wrap(key.error(), "데몬 키 생성 실패: %w"));
    std::string_view seed(reinterpret_cast<const char*>(key->seed.data()), key->seed.size());
    if (auto st = base::writeFileAtomic(path, crypto::base64Encode(seed) + "\n", ".tmp-", "", 0600);
        !st) {
      return base::fail(base::wrap(st.error(), "데몬 키 저장 실패: %w"));
    }
  }
  if (auto st = publishPublicKey(key->public_key, base::DataDir(data_dir).daemonPublicKey()); !st) {
    return base::fail(st.error());
  }
  return key;
}

base::Status publishPublicKey(const crypto::Ed25519PublicKey& key, const std::string& path) {
  if (auto existing = readPublicKey(path); existing && *existing == key) return base::ok();
  if (auto st = base::makeDirs(parentDir(path), 0755); !st) return st;
  if (auto st = base::writeFileAtomic(path, publicKeyText(key), ".tmp-", "", 0644); !st) {
    return base::fail(base::wrap(st.error(), "데몬 공개 키 저장 실패: %w"));
  }
  return base::ok();
}

}  // namespace hearthold::identity
