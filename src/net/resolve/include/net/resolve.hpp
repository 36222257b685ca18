#pragma once
// Name resolution with a deadline that holds. The system's lookup cannot be
// interrupted (Asio's resolver waits for it even when cancelled, and its
// shutdown joins it), so lookups run on threads of their own, at most
// kLookupThreads at once: a lookup that hangs holds its thread, never the
// caller, and its late answer is dropped; a hung resolver on a reconnect loop
// leaves those threads and no more, the later lookups waiting for one until
// their deadline. The IRC connection and the WebSocket client resolve here.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace corvane::net {

using Resolved = boost::asio::ip::tcp::resolver::results_type;
using Resolution = std::expected<Resolved, boost::system::error_code>;

// A blocking lookup of a host and a service (a port number or a name).
using BlockingLookup = std::function<Resolution(const std::string& host, const std::string& service)>;

inline constexpr std::size_t kLookupThreads = 4;

// The lookup threads alive now (tests).
std::size_t lookup_threads();

// The system's lookup (getaddrinfo).
Resolution system_lookup(const std::string& host, const std::string& service);

// The addresses of host:service, the lookup's error, or
// boost::asio::error::timed_out once `deadline` has passed. Awaited on a
// strand or a one-thread executor. `lookup` stands in for the system's (tests).
boost::asio::awaitable<Resolution> resolve(std::string host, std::string service,
                                           std::chrono::steady_clock::time_point deadline,
                                           BlockingLookup lookup = system_lookup);

}  // namespace corvane::net
