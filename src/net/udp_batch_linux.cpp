#include <sys/uio.h>

#include <algorithm>
#include <array>

#include "net/udp_batch.h"

namespace hearthold::net {
namespace {
// Larger batches are handled in rounds of this many; keeps the headers on the stack.
constexpr std::size_t kRound = 64;
}  // namespace

int recvBatch(int fd, std::span<DatagramIn> slots) {
  std::array<mmsghdr, kRound> msgs{};
  std::array<iovec, kRound> iov{};
  const std::size_t n = std::min(slots.size(), kRound);
  for (std::size_t i = 0; i < n; ++i) {
    iov[i] = {slots[i].data, slots[i].capacity};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = slots[i].from;
    msgs[i].msg_hdr.msg_namelen = slots[i].from_len;
  }
  int got = ::recvmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
  for (int i = 0; i < got; ++i) {
    slots[i].size = msgs[i].msg_len;
    slots[i].from_len = msgs[i].msg_hdr.msg_namelen;
  }
  return got;
}

int sendBatch(int fd, std::span<const DatagramOut> out) {
  std::array<mmsghdr, kRound> msgs{};
  std::array<iovec, kRound> iov{};
  const std::size_t n = std::min(out.size(), kRound);
  for (std::size_t i = 0; i < n; ++i) {
    iov[i] = {const_cast<std::uint8_t*>(out[i].data), out[i].size};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(out[i].to);
    msgs[i].msg_hdr.msg_namelen = out[i].to_len;
  }
  return ::sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
}

}  // namespace hearthold::net
