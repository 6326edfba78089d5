#include "identity/listener.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "base/files.h"

namespace hearthold::identity {

namespace {

constexpr std::string_view kListenState = "0A";

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
bool parseHex(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// The kernel prints each 32-bit word of the address as it lies in memory, read as a
// host-order number; copying the number back gives the address bytes on any byte order.
template <std::size_t N>
bool addressBytes(std::string_view hex, std::array<unsigned char, N>& out) {
  if (hex.size() != N * 2) return false;
  for (std::size_t w = 0; w < N / 4; ++w) {
    std::uint32_t word = 0;
    if (!parseHex(hex.substr(w * 8, 8), word)) return false;
    std::memcpy(out.data() + w * 4, &word, 4);
  }
  return true;
}

bool reachesLoopback4(const std::array<unsigned char, 4>& a) {
  bool any = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  bool loop = a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1;
  return any || loop;
}

bool reachesLoopback6(const std::array<unsigned char, 16>& a) {
  bool zero_prefix = true;
  for (int i = 0; i < 10; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (!zero_prefix) return false;
  if (a[10] == 0 && a[11] == 0) {  // "::" (a dual-stack wildcard)
    for (int i = 12; i < 16; ++i) {
      if (a[i] != 0) return false;
    }
    return true;
  }
  if (a[10] != 0xff || a[11] != 0xff) return false;
  return reachesLoopback4({a[12], a[13], a[14], a[15]});
}

template <std::size_t N>
void collect(std::string_view table, std::uint16_t port, std::vector<uid_t>& owners) {
  std::size_t pos = 0;
  bool header = true;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;
    if (header) {  // the column titles
      header = false;
      continue;
    }
    auto f = fields(line);
    // sl local rem st tx:rx tr:when retrnsmt uid …
    if (f.size() < 8 || f[3] != kListenState) continue;
    auto colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    std::uint16_t local_port = 0;
    std::array<unsigned char, N> addr{};
    if (!parseHex(f[1].substr(colon + 1), local_port) || local_port != port ||
        !addressBytes(f[1].substr(0, colon), addr)) {
      continue;
    }
    bool reaches;
    if constexpr (N == 4) {
      reaches = reachesLoopback4(addr);
    } else {
      reaches = reachesLoopback6(addr);
    }
    uid_t uid = 0;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (reaches && ec == std::errc() && p == f[7].data() + f[7].size()) owners.push_back(uid);
  }
}

}  // namespace

std::vector<uid_t> loopbackListenerOwners(std::string_view tcp, std::string_view tcp6,
                                          std::uint16_t port) {
  std::vector<uid_t> owners;
  collect<4>(tcp, port, owners);
  collect<16>(tcp6, port, owners);
  return owners;
}

std::optional<std::vector<uid_t>> readLoopbackListenerOwners(std::uint16_t port) {
  auto tcp = base::readFile("/proc/net/tcp");
  if (!tcp) return std::nullopt;
  auto tcp6 = base::readFile("/proc/net/tcp6");  // absent when IPv6 is off
  return loopbackListenerOwners(*tcp, tcp6 ? std::string_view(*tcp6) : std::string_view(), port);
}

}  // namespace hearthold::identity
