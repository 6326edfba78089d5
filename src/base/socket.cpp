#include "base/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hearthold::base {

#if defined(__linux__) && !defined(HEARTHOLD_PORTABLE)

int socketCloexec(int domain, int type, int protocol) {
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int acceptCloexec(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); }

#else

namespace {

int closeOnExec(int fd) {
  if (fd < 0) return fd;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int socketCloexec(int domain, int type, int protocol) {
  return closeOnExec(::socket(domain, type, protocol));
}

int acceptCloexec(int listen_fd) { return closeOnExec(::accept(listen_fd, nullptr, nullptr)); }

#endif

}  // namespace hearthold::base
