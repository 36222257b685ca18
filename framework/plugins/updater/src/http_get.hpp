#pragma once
// One HTTPS GET over libcurl, https only, with time-outs and a size cap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fw::updater {

struct HttpLimits {
  std::string ca_file;  // extra trust anchors (tests); the system store otherwise
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::chrono::milliseconds stall_timeout{30000};
  std::uint64_t max_bytes = 0;  // the most a body may be, whatever its status; 0: no cap
  std::string user_agent;       // none sent when empty
};

struct BodyObserver {
  // Called once before the first byte of a successful answer; nullopt when the length is unknown.
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::size_t chunk)> chunk;
};

// Takes the body of a 2xx answer as it arrives; an error ends the transfer with that text.
using BodySink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> chunk)>;

// Streams the body of a 2xx answer into `sink` and answers its length; any
// other status, a transport error, a body over the cap or one that ends short
// of its announced length is an error text in plain words naming the host.
// The body of another status is not read; redirects and heads are capped too.
std::expected<std::uint64_t, std::string> https_fetch(const std::string& url, const HttpLimits& limits,
                                                      const BodySink& sink, const BodyObserver& observer = {});

// The same, with the body held in memory (small answers).
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const HttpLimits& limits,
                                                                const BodyObserver& observer = {});

}  // namespace fw::updater
