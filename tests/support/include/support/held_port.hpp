#pragma once
// A loopback port held by a listener of the test's own, as another program
// would hold it; released when the object goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::testing {

class HeldPort {
 public:
  enum class Side { v4, v6 };  // 127.0.0.1, [::1]

  // `port` 0: one the system picks.
  explicit HeldPort(Side side = Side::v4, std::uint16_t port = 0) {
    sockaddr_storage s{};
    socklen_t len = 0;
    if (side == Side::v4) {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(s);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    }
    fd_ = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (side == Side::v6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(fd_, 4) != 0) return;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) == 0)
      port_ = ntohs(side == Side::v4 ? reinterpret_cast<sockaddr_in&>(s).sin_port
                                     : reinterpret_cast<sockaddr_in6&>(s).sin6_port);
  }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 when no port could be taken (for [::1]: the machine may have no IPv6 loopback).
  std::uint16_t port() const { return port_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
