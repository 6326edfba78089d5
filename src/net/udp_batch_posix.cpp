#include <cerrno>

#include "net/udp_batch.h"

namespace hearthold::net {

int recvBatch(int fd, std::span<DatagramIn> slots) {
  std::size_t got = 0;
  while (got < slots.size()) {
    DatagramIn& slot = slots[got];
    socklen_t len = slot.from_len;
    ssize_t n = ::recvfrom(fd, slot.data, slot.capacity, MSG_DONTWAIT, slot.from, &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was read already is the answer; the error comes again on the next call.
      if (got > 0) break;
      return -1;
    }
    slot.size = static_cast<std::size_t>(n);
    slot.from_len = len;
    ++got;
  }
  return static_cast<int>(got);
}

int sendBatch(int fd, std::span<const DatagramOut> out) {
  std::size_t sent = 0;
  while (sent < out.size()) {
    const DatagramOut& d = out[sent];
    if (::sendto(fd, d.data, d.size, MSG_DONTWAIT, d.to, d.to_len) < 0) {
      if (errno == EINTR) continue;
      if (sent > 0) break;
      return -1;
    }
    ++sent;
  }
  return static_cast<int>(sent);
}

}  // namespace hearthold::net
