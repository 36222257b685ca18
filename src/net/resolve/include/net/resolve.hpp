#pragma once
// Name resolution with a deadline that holds. The system's lookup cannot be
// interrupted (Asio's resolver waits for it even when cancelled, and its
// shutdown joins it), so each lookup runs on a thread of its own: a lookup
// that hangs holds that thread, never the caller, and its late answer is
// dropped. The IRC connection and the WebSocket client resolve through here.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace corvane::net {

using Resolved = boost::asio::ip::tcp::resolver::results_type;
using Resolution = std::expected<Resolved, boost::system::error_code>;

// A blocking lookup of a host and a service (a port number or a name).
using BlockingLookup = std::function<Resolution(const std::string& host, const std::string& service)>;

// The system's lookup (getaddrinfo).
Resolution system_lookup(const std::string& host, const std::string& service);

// The addresses of host:service, the lookup's error, or
// boost::asio::error::timed_out once `deadline` has passed. Awaited on a
// strand or a one-thread executor. `lookup` stands in for the system's (tests).
boost::asio::awaitable<Resolution> resolve(std::string host, std::string service,
                                           std::chrono::steady_clock::time_point deadline,
                                           BlockingLookup lookup = system_lookup);

}  // namespace corvane::net
