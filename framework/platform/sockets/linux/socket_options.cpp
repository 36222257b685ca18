/*
 * Thin wrappers over the system's socket calls, each narrowing the handle to the int descriptor
 * Linux uses.
 */
#include "fw/platform/socket_options.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fw::platform {

void ask_quick_acks(std::intptr_t socket) {
#ifdef TCP_QUICKACK
  // The result is ignored: without the mode, acknowledgements are merely delayed.
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

void stop_socket_traffic(std::intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

int reuse_port_past_time_wait(std::intptr_t socket) {
  const int on = 1;
  // errno is read only after a failure, since success leaves it unspecified.
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

int close_socket(std::intptr_t socket) { return ::close(static_cast<int>(socket)); }

}  // namespace fw::platform
