#pragma once
// Listening on the loopback for pages and callbacks whose addresses name
// "localhost": browsers try [::1] first, so a port whose [::1] side another
// program holds would hand that program the request. Both sides of the port
// are held, or none.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvane::net {

struct LoopbackListener {
  boost::asio::ip::tcp::acceptor v4;
  std::optional<boost::asio::ip::tcp::acceptor> v6;  // [::1] on the same port, where the machine has it
  std::uint16_t port = 0;
};

struct LoopbackBindError {
  std::string address;  // the side that could not be taken: "127.0.0.1:9876", "[::1]:9876"
  boost::system::error_code error;
};

// An acceptor on `ex` open for `protocol`, free to bind a port whose last
// connections are in TIME_WAIT, and whose close gives its address back at
// once. A socket Asio opened itself stays in its loop's epoll set until its
// last close; a loop thread reading its readiness in that moment is left the
// socket's release by the kernel, and may sleep on in epoll_wait with it, the
// port taken until the loop next wakes (a new socket is ready at once, so a
// listener refused or closed soon after opening is the one caught). A socket
// Asio was handed leaves the epoll set before it is closed, which waits out
// such a reading. Every listener of ours opens here.
boost::asio::ip::tcp::acceptor open_acceptor(const boost::asio::any_io_executor& ex,
                                             const boost::asio::ip::tcp& protocol, boost::system::error_code& ec);

// Listens on 127.0.0.1:`port` alone (0: one the system picks), opened as
// above: for a callback whose address names 127.0.0.1 itself. Only this
// library listens (scripts/check-symbols).
boost::asio::ip::tcp::acceptor listen_v4_loopback(const boost::asio::any_io_executor& ex, std::uint16_t port,
                                                  boost::system::error_code& ec);

// Listens on 127.0.0.1:`port`, then on [::1] with the port bound there. A
// taken [::1] side fails the whole bind; where the system picks the port
// (`port` 0), another is chosen (up to 64 times). A machine without
// an IPv6 loopback gets 127.0.0.1 alone.
std::expected<LoopbackListener, LoopbackBindError> bind_loopback(const boost::asio::any_io_executor& ex,
                                                                 std::uint16_t port);

}  // namespace corvane::net
