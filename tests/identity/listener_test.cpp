#include <gtest/gtest.h>

#include "identity/listener.h"

namespace hearthold::identity {
namespace {

// Captured from a machine with the daemon (root) on 127.0.0.1:41777 (0xA331), a user's
// program (uid 1000) on 0.0.0.0:41778, sshd on :22 and a connection to the daemon.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:A331 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "21765 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:A332 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "21766 1 0000000000000000 100 0 0 10 0\n"
    "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1175 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0100007F:C350 0100007F:A331 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "40001 1 0000000000000000 20 4 30 10 -1\n"
    "   4: 0200007F:A333 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "21767 1 0000000000000000 100 0 0 10 0\n"
    "garbage line\n";
// A user's program on [::]:41779 (dual stack) and on ::1:41777 (not reachable from 127.0.0.1).
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:A333 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 30001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:A331 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1002        0 30002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:A334 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1003        0 30003 1 0000000000000000 100 0 0 10 0\n";

TEST(LoopbackListener, OwnersOfTheSocketsAConnectionTo127001CouldReach) {
  struct Case {
    std::uint16_t port;
    std::vector<uid_t> owners;
  };
  const Case cases[] = {
      {41777, {0}},           // the daemon; ::1 and the client side do not count
      {41778, {1000}},        // the IPv4 wildcard reaches 127.0.0.1
      {41779, {1001}},        // so does the IPv6 wildcard (127.0.0.2 does not)
      {41780, {1003}},        // ::ffff:127.0.0.1
      {22, {0}},
      {50000, {}},            // only a connection's own end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopbackListenerOwners(kTcp, kTcp6, c.port), c.owners) << c.port;
  }
}

}  // namespace
}  // namespace hearthold::identity
