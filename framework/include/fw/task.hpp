#pragma once
// What an asynchronous step of a command returns: its value, or the error
// text its caller shows.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

namespace fw {

template <class T>
using Task = boost::asio::awaitable<std::expected<T, std::string>>;

}  // namespace fw
