#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hearthold::net {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
};

// Splits "host:port" or "[v6]:port". The host is not checked (it may be empty or a name);
// the port is 0..65535 in plain decimal digits. Errors carry only the reason ("missing
// port", "too many colons", "invalid port"), so each caller frames it with its own context.
[[nodiscard]] base::Result<HostPort> splitHostPort(std::string_view text);

}  // namespace hearthold::net
