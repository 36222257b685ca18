#include "net/loopback_listener.hpp"

#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include "fw/platform/socket_options.hpp"

namespace corvane::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A system-chosen port whose [::1] side another program holds is given back
// and another chosen, this many times at most.
constexpr int kChoices = 64;

}  // namespace

tcp::acceptor open_acceptor(const asio::any_io_executor& ex, const tcp& protocol, boost::system::error_code& ec) {
  tcp::acceptor a(ex);
  a.open(protocol, ec);
  if (ec) return a;
  // Asio takes a socket it was handed out of the poll set before closing it,
  // and one it opened itself not (see the header).
  const auto handle = a.release(ec);
  if (ec) return a;
  a.assign(protocol, handle, ec);
  if (ec) {
    fw::platform::close_socket(handle);
    return a;
  }
  // Lets a port whose last connections are still in TIME_WAIT (a listener
  // answers and closes first) be bound again; a listener that holds the port
  // still makes the bind fail. Not Asio's reuse_address: on Windows that would
  // let another program take a sign-in's port from us.
  if (const int err = fw::platform::reuse_port_past_time_wait(a.native_handle()))
    ec.assign(err, boost::system::system_category());
  return a;
}

tcp::acceptor listen_v4_loopback(const asio::any_io_executor& ex, std::uint16_t port, boost::system::error_code& ec) {
  tcp::acceptor a = open_acceptor(ex, tcp::v4(), ec);
  if (!ec) a.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  return a;
}

std::expected<LoopbackListener, LoopbackBindError> bind_loopback(const asio::any_io_executor& ex, std::uint16_t port) {
  // Refused system choices stay bound while choosing again, so the system
  // cannot hand the same port back; they are given back on return.
  std::vector<tcp::acceptor> refused;
  for (int choice = 1;; ++choice) {
    boost::system::error_code ec;
    tcp::acceptor v4 = listen_v4_loopback(ex, port, ec);
    auto failed = [&](std::string address) -> std::expected<LoopbackListener, LoopbackBindError> {
      return std::unexpected(LoopbackBindError{std::move(address), ec});
    };
    std::uint16_t bound = 0;
    if (!ec) bound = v4.local_endpoint(ec).port();
    if (ec) return failed(fmt::format("127.0.0.1:{}", port));

    std::optional<tcp::acceptor> v6;
    tcp::acceptor a6 = open_acceptor(ex, tcp::v6(), ec);
    // Only a system without IPv6 leaves [::1] to nobody; any other failure
    // (no descriptor left, say) would leave it to whoever takes it.
    if (ec && ec != asio::error::address_family_not_supported) return failed(fmt::format("[::1]:{}", bound));
    if (!ec) {  // else the machine has no IPv6 loopback
      a6.set_option(asio::ip::v6_only(true), ec);
      a6.bind({asio::ip::address_v6::loopback(), bound}, ec);
      if (ec == asio::error::address_in_use) {
        if (port != 0 || choice >= kChoices) return failed(fmt::format("[::1]:{}", bound));
        refused.push_back(std::move(v4));
        continue;
      }
      if (!ec) {
        a6.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return failed(fmt::format("[::1]:{}", bound));
        v6.emplace(std::move(a6));
      }
    }
    return LoopbackListener{std::move(v4), std::move(v6), bound};
  }
}

}  // namespace corvane::net
