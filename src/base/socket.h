#pragma once

namespace hearthold::base {

// socket(2) and accept(2) whose descriptors are close-on-exec, so programs spawned from
// other threads never inherit them. Same results as the calls they wrap: the descriptor,
// or -1 with errno set.
//
// Linux sets the flag at birth (SOCK_CLOEXEC, accept4); the portable path (macOS has
// neither) sets it with fcntl right after, where a spawn in between from another thread
// could still inherit it: the program runner spawns with POSIX_SPAWN_CLOEXEC_DEFAULT there.
int socketCloexec(int domain, int type, int protocol);
int acceptCloexec(int listen_fd);

}  // namespace hearthold::base
