#pragma once

#include <cstdint>

namespace hearthold::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// A TCP socket listening on 127.0.0.1:`port` (0 picks a free one), as another program or
// a service manager would hold it; close-on-exec unless `inheritable`. -1 when the port is
// taken.
int listenLoopback(std::uint16_t port, bool inheritable = false);
// A UDP socket bound on 127.0.0.1 (a free port) that keeps that port busy; -1 on failure.
int bindLoopbackUdp();
// The local port of a bound socket.
std::uint16_t boundPort(int fd);
// True once 127.0.0.1:`port` accepts a connection within a few seconds (a daemon logs its
// address just before it binds).
bool waitAccepting(int port);

}  // namespace hearthold::testing
