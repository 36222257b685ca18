#pragma once
// What every OBS request category shares: sending one request and reading
// the common parts of its answer.
#include <algorithm>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/settings/settings.hpp"
#include "commands/settings/small_files.hpp"
#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs::request_helpers {

using Failure = std::unexpected<std::string>;

// One request; a refusal by OBS fails like the transport's failures.
inline asio::awaitable<std::expected<json, std::string>> request(std::string type, std::optional<json> data = std::nullopt) {
  auto op = obs_request(type, std::move(data));
  co_return co_await std::move(op);
}

// One request whose refusal fails with "<prefix>: OBS error (code): comment".
inline asio::awaitable<std::expected<json, std::string>> request_or(std::string type, const char* prefix,
                                                            std::optional<json> data = std::nullopt) {
  auto op = request(std::move(type), std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(refusal_with(prefix, std::move(d.error())));
  co_return d;
}

inline bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

inline const char* yes_no(bool v) { return v ? "true" : "false"; }

// The state's streaming and recording flags from what OBS reports.
inline asio::awaitable<void> refresh_output_flags(std::shared_ptr<AppState> state) {
  auto stream_op = request("GetStreamStatus");
  auto stream = co_await std::move(stream_op);
  auto record_op = request("GetRecordStatus");
  auto record = co_await std::move(record_op);
  (void)state->obs_state.with([&](ObsState& s) {
    if (stream) s.streaming = bool_of(data_of(*stream), "outputActive");
    if (record) s.recording = bool_of(data_of(*record), "outputActive");
  });
}

inline std::vector<std::string> collect_texts(const json& array, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (auto t = text_of(e, key)) out.push_back(*t);
  return out;
}

// The named array of responseData, with the two failure texts of the readers.
inline std::expected<const json*, std::string> response_array(const json& d, const char* key) {
  const json* data = member(d, "responseData");
  if (!data) return Failure(std::string("No responseData in response"));
  const json* array = member(*data, key);
  if (!array || !array->is_array()) return Failure(fmt::format("No {} in response", key));
  return array;
}

inline std::uint32_t low32_or(const json& object, const char* key, std::uint32_t fallback) {
  auto v = count_of(object, key);
  return v ? static_cast<std::uint32_t>(*v) : fallback;
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

inline bool is_display_capture(const json& item) {
  auto kind = text_of(item, "inputKind");
  return kind && (*kind == "display_capture" || *kind == "monitor_capture" || *kind == "screen_capture");
}

}  // namespace corvane::obs::request_helpers
