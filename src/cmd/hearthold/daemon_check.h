#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/random.h"
#include "net/http_client.h"

namespace hearthold::cmd {

// What tells the root daemon from a program squatting its port.
struct DaemonTrust {
  // Public key files to trust, the first readable one wins (the data directory's copy,
  // then the one the installed daemon publishes).
  std::vector<std::string> key_paths;
  // The uids owning the listeners a connection to 127.0.0.1:port could reach; nullopt
  // where the system does not tell (macOS).
  std::function<std::optional<std::vector<uid_t>>(std::uint16_t port)> listener_owners;
};

// Makes sure the program on 127.0.0.1:`port` is the root daemon before anything secret is
// sent to it or its answers are shown as the daemon's: every listener that could take the
// connection must be root's (where the kernel tells), and when a public key is known the
// program must sign a fresh challenge with it. With no key at all it passes only where the
// kernel showed a root listener. Errors with code "not_daemon" say why in Korean; a
// connection that fails keeps the client's error (nobody listening is not an impostor).
[[nodiscard]] base::Status verifyDaemon(net::HttpClient& http, base::RandomSource& random,
                                        std::uint16_t port, const DaemonTrust& trust);

}  // namespace hearthold::cmd
