#pragma once

namespace hearthold::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// True once 127.0.0.1:`port` accepts a connection within a few seconds (a daemon logs its
// address just before it binds).
bool waitAccepting(int port);

}  // namespace hearthold::testing
