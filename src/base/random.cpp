#include "base/random.h"

#include <sys/random.h>  // getentropy on macOS
#include <unistd.h>      // getentropy on glibc

#include <algorithm>
#include <cerrno>
#include <vector>

namespace hearthold::base {

Status OsRandom::fill(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes a call, on Linux and macOS alike.
  constexpr std::size_t kMaxCall = 256;
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min(kMaxCall, out.size() - done);
    if (::getentropy(out.data() + done, n) != 0) {
      if (errno == EINTR) continue;
      return fail(sysError("getentropy", errno));
    }
    done += n;
  }
  return ok();
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Result<std::string> randomHex(RandomSource& source, std::size_t n) {
  std::vector<std::uint8_t> buf(n);
  if (auto st = source.fill(buf); !st) return fail(st.error());
  return hexEncode(buf);
}

}  // namespace hearthold::base
