#include "net/udp_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace hearthold::net {
namespace {

// A UDP socket on 127.0.0.1 with a port of its own; closed at the end.
struct Udp {
  Udp() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~Udp() { ::close(fd); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
  int fd = -1;
  sockaddr_in addr{};
};

TEST(UdpBatch, SendsInOrderAndReadsInRoundsUntilEmpty) {
  Udp server, client;
  std::vector<std::string> texts = {"one", "two", "three", "four", "five"};
  std::vector<DatagramOut> out;
  for (const auto& t : texts)
    out.push_back({reinterpret_cast<const std::uint8_t*>(t.data()), t.size(), server.sa(),
                   sizeof server.addr});
  ASSERT_EQ(sendBatch(client.fd, out), 5);

  std::array<std::array<std::uint8_t, 64>, 3> bufs{};
  std::array<sockaddr_storage, 3> from{};
  std::array<DatagramIn, 3> slots{};
  auto arm = [&] {
    for (std::size_t i = 0; i < slots.size(); ++i)
      slots[i] = {bufs[i].data(), bufs[i].size(), 0, reinterpret_cast<sockaddr*>(&from[i]),
                  sizeof from[i]};
  };
  std::vector<std::string> got;
  for (int expect : {3, 2}) {
    arm();
    ASSERT_EQ(recvBatch(server.fd, slots), expect);
    for (int i = 0; i < expect; ++i) {
      got.emplace_back(reinterpret_cast<const char*>(slots[i].data), slots[i].size);
      ASSERT_EQ(slots[i].from_len, sizeof(sockaddr_in));
      EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&from[i])->sin_port, client.addr.sin_port);
    }
  }
  EXPECT_EQ(got, texts);
  arm();
  errno = 0;
  EXPECT_EQ(recvBatch(server.fd, slots), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
}

TEST(UdpBatch, SendFailureOfTheFirstIsAnError) {
  Udp client;
  const std::uint8_t byte = 0;
  DatagramOut bad{&byte, 1, client.sa(), 1};  // address length too short
  errno = 0;
  EXPECT_EQ(sendBatch(client.fd, std::span<const DatagramOut>(&bad, 1)), -1);
  EXPECT_NE(errno, 0);
}

}  // namespace
}  // namespace hearthold::net
