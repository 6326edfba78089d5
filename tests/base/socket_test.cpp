#include "base/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace hearthold {
namespace {

bool closesOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(SocketCloexec, EverySocketAndAcceptedConnectionClosesOnExec) {
  struct Case {
    int domain;
    int type;
  };
  for (const Case& c : {Case{AF_INET, SOCK_DGRAM}, Case{AF_INET, SOCK_STREAM},
                        Case{AF_INET6, SOCK_DGRAM}, Case{AF_UNIX, SOCK_STREAM}}) {
    int fd = base::socketCloexec(c.domain, c.type, 0);
    if (fd < 0 && c.domain == AF_INET6 && errno == EAFNOSUPPORT) continue;
    ASSERT_GE(fd, 0) << c.domain << "/" << c.type;
    EXPECT_TRUE(closesOnExec(fd)) << c.domain << "/" << c.type;
    ::close(fd);
  }

  int listener = base::socketCloexec(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
  int conn = base::acceptCloexec(listener);
  ASSERT_GE(conn, 0);
  EXPECT_TRUE(closesOnExec(conn));
  ::close(conn);
  ::close(client);
  ::close(listener);
  EXPECT_EQ(base::acceptCloexec(listener), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace hearthold
