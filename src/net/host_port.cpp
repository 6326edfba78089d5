#include "net/host_port.h"

#include <charconv>

namespace hearthold::net {

base::Result<HostPort> splitHostPort(std::string_view text) {
  HostPort hp;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos)
      return base::fail(base::Error("missing port", "missing_port"));
    hp.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return base::fail(base::Error("missing port", "missing_port"));
    if (text.substr(0, colon).find(':') != std::string_view::npos)
      return base::fail(base::Error("too many colons", "too_many_colons"));
    hp.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return base::fail(base::Error("invalid port", "invalid_port"));
  hp.port = static_cast<std::uint16_t>(value);
  return hp;
}

}  // namespace hearthold::net
