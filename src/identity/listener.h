#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hearthold::identity {

// The owners (uids) of the listening TCP sockets that a connection to 127.0.0.1:`port`
// could reach — 127.0.0.1 or the wildcard address, and their IPv4-mapped IPv6 forms — read
// from the text of the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6). Lines
// that do not parse are skipped.
std::vector<uid_t> loopbackListenerOwners(std::string_view tcp, std::string_view tcp6,
                                          std::uint16_t port);

// The same from this machine's tables (the caller's network namespace); nullopt where the
// system has no such tables (macOS) or they cannot be read.
std::optional<std::vector<uid_t>> readLoopbackListenerOwners(std::uint16_t port);

}  // namespace hearthold::identity
