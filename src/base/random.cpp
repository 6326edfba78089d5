#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace hearthold::base {

Status OsRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("getrandom", errno));
    }
    done += static_cast<std::size_t>(n);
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
