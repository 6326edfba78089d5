#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/random.h"
#include "config/config.h"

namespace hearthold::cmd {

struct LoadedConfig {
  config::Config cfg;
  // The file must be written back: it was missing, the identity was filled in, or an
  // older layout was converted.
  bool changed = false;
};

// Loads config.json, or the default configuration when the file does not exist; any
// other failure is returned (the daemon never falls back to defaults over a bad file).
[[nodiscard]] base::Result<LoadedConfig> loadOrDefault(const std::string& path,
                                                       const config::Platform& platform);

// Makes a fresh CLI token (32 random bytes as 64 lower-case hex characters) and writes it
// with a line feed to <data_dir>/cli-token with mode 0600. Returns the token.
[[nodiscard]] base::Result<std::string> writeCLIToken(const std::string& data_dir,
                                                      base::RandomSource& random);

// "127.0.0.1:<port>" with the --port value when it is 1 or more, else the configured port.
std::string listenAddress(std::int64_t port_override, std::int64_t config_port);

// The daemon: runs until SIGINT/SIGTERM (success) or until the HTTP server fails.
[[nodiscard]] base::Status runDaemon(const std::string& data_dir, std::int64_t port_override);

}  // namespace hearthold::cmd
