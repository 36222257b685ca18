// Headers most C++ files of the tree reach, compiled once per build
// (cmake/Precompiled.cmake) instead of once per file. Only stable headers that
// define no stray macros belong here: no X11, GTK or cpp-httplib; of our own,
// only the record codec, the framework's invoke types and the binding DSL.
#pragma once

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

// Where the precompiled form is not used (g++ names the reason under
// -Winvalid-pch), a file includes only what its own target can see.
#if __has_include("dispatch/bindings.hpp")
#include "dispatch/bindings.hpp"
#endif
#if __has_include("fw/app.hpp")
#include "fw/app.hpp"
#endif
#if __has_include("records/codec.hpp")
#include "records/codec.hpp"
#endif
