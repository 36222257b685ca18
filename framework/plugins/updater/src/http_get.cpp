#include "http_get.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace fw::updater {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  const BodyObserver* observer = nullptr;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool too_large = false;
  long status = 0;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t.status == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  bool success = t.status >= 200 && t.status < 300;
  if (t.limits->max_bytes && t.body.size() + n > t.limits->max_bytes) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  if (success && !t.started) {
    t.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.observer->started)
      t.observer->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  t.body.insert(t.body.end(), data, data + n);
  if (success && t.observer->chunk) t.observer->chunk(n);
  return n;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const HttpLimits& limits,
                                                                const BodyObserver& observer) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (!url.starts_with("https://")) return std::unexpected(fmt::format("refusing {}: only https is allowed", url));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP transfer"));
  Transfer t{curl.get(), &limits, &observer};
  char error[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "corvane-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
  if (limits.total_timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count()));
  if (limits.stall_timeout.count() > 0) {
    // Less than one byte a second for the whole stall window ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(limits.stall_timeout.count() / 1000)));
  }
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.too_large) return std::unexpected(fmt::format("{} is larger than {} bytes", url, limits.max_bytes));
  if (rc != CURLE_OK) {
    std::string why = error[0] ? error : curl_easy_strerror(rc);
    if (rc == CURLE_PARTIAL_FILE) return std::unexpected(fmt::format("download of {} ended early: {}", url, why));
    return std::unexpected(fmt::format("could not fetch {}: {}", url, why));
  }
  if (t.status < 200 || t.status >= 300)
    return std::unexpected(fmt::format("{} answered HTTP {}", url, t.status));
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && std::uint64_t(length) != t.body.size())
    return std::unexpected(fmt::format("download of {} ended early: {} of {} bytes", url, t.body.size(), length));
  if (!t.started && observer.started) observer.started(std::uint64_t(0));
  return std::move(t.body);
}

}  // namespace fw::updater
