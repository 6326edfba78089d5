#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace hearthold::net {

// One datagram to read into: the caller owns the buffer and the address storage.
struct DatagramIn {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // set by recvBatch
  sockaddr* from = nullptr;
  socklen_t from_len = 0;  // the storage's size going in, the address's length coming out
};

// One datagram to send; the caller keeps the bytes and the address alive during the call.
struct DatagramOut {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  const sockaddr* to = nullptr;
  socklen_t to_len = 0;
};

// Reads up to slots.size() datagrams from `fd` without waiting. Returns how many were read
// (at least one), or -1 with errno set (EAGAIN/EWOULDBLOCK when none is queued). Linux does
// it in one system call (recvmmsg, udp_batch_linux.cpp); elsewhere one recvfrom per
// datagram (udp_batch_posix.cpp).
int recvBatch(int fd, std::span<DatagramIn> slots);
// Sends the datagrams in order without waiting. Returns how many went out from the front,
// or -1 with errno set when the first could not.
int sendBatch(int fd, std::span<const DatagramOut> out);

}  // namespace hearthold::net
