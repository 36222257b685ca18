/*
 * Fetches an https address through libcurl and hands the body piece by piece to a caller's sink,
 * within limits on size and time. One Transfer on https_fetch's stack is shared by the header,
 * progress and write callbacks. A callback that wants to stop records the reason there and returns
 * a value that makes libcurl abort. https_fetch then looks at those reasons before libcurl's own
 * result code, which would only say that a callback gave up. https_get is the same fetch with a
 * sink that gathers the body in memory.
 */
#include "http_get.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace fw::updater {
namespace {

// The most the heads of one transfer (redirects included) may take.
constexpr std::uint64_t kMaxHeadBytes = 256 * 1024;

// The pointers borrow https_fetch's arguments, which outlive the transfer because
// curl_easy_perform blocks. The first four members are filled by position there, so their order
// matters.
struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  const BodySink* sink = nullptr;
  const BodyObserver* observer = nullptr;
  // Counts only bytes the sink accepted; the final length check relies on that.
  std::uint64_t received = 0;
  std::uint64_t head_bytes = 0;
  bool started = false;
  bool too_large = false;
  bool head_too_large = false;
  bool refused = false;  // the answer's status is not 2xx
  bool past_deadline = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::string sink_error;
  long status = 0;
};

// libcurl calls this for each header line, those of redirects included, so the sum runs over the
// whole chain. Returning anything other than n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.head_bytes += n;
  if (t.head_bytes > kMaxHeadBytes) {
    t.head_too_large = true;
    return 0;
  }
  (void)data;
  return n;
}

// Every body that arrives counts, those libcurl reads and drops (a redirect's) too.
int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  std::uint64_t cap = t.limits->max_bytes;
  // A cap of 0 means no limit.
  if (cap && now > 0 && std::uint64_t(now) > cap) {
    t.too_large = true;
    return 1;
  }
  // The overall deadline is judged here, on our clock: libcurl's own time-out
  // gives the same code as its stall rule, so the two could not be told apart.
  if (std::chrono::steady_clock::now() >= t.deadline) {
    t.past_deadline = true;
    return 1;
  }
  return 0;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Asked once and then kept. libcurl does not pass on the body of a redirect it follows, so this
  // is the final answer's status.
  if (t.status == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  // Only a successful answer's body is wanted: an error page is not read at all.
  if (t.status < 200 || t.status >= 300) {
    t.refused = true;
    return 0;
  }
  curl_off_t length = -1;
  // The announced length, -1 when unknown, is looked at before the first piece, so an answer that
  // declares itself too large is refused before the sink sees a byte. Later pieces rely on the
  // running sum: with a cap of 1000 and 900 received, a piece of 200 makes 1100 and is not handed
  // on.
  if (!t.started) curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::uint64_t cap = t.limits->max_bytes;
  if (cap && (t.received + n > cap || (length >= 0 && std::uint64_t(length) > cap))) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  if (!t.started) {
    t.started = true;
    if (t.observer->started)
      t.observer->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  // The sink runs before the count and the chunk observer, so progress is reported only for bytes
  // it took.
  if (auto ok = (*t.sink)({reinterpret_cast<const std::uint8_t*>(data), n}); !ok) {
    t.sink_error = ok.error();
    return 0;
  }
  t.received += n;
  if (t.observer->chunk) t.observer->chunk(n);
  return n;
}

// The host (and port) of an address, as the messages name it.
std::string host_of(const std::string& url) {
  // An authority of "user:pw@host:8443" comes out as "host:8443": the port stays, while the login
  // is cut so that it does not show up in a message.
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

// What went wrong, in words a user can act on; libcurl's own text goes to the log.
std::string transport_failure(CURLcode rc, const std::string& host) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("{} could not be found; is this computer online?", host);
    case CURLE_COULDNT_CONNECT:
      return fmt::format("{} could not be reached", host);
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("{} did not answer in time", host);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      return fmt::format("the secure connection to {} could not be set up", host);
    case CURLE_TOO_MANY_REDIRECTS:
      return fmt::format("{} redirected too many times", host);
    // https_fetch has already checked that the first address is https, so the message puts this
    // down to a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fmt::format("{} redirected to an address that is not https", host);
    case CURLE_PARTIAL_FILE:
      return fmt::format("the download from {} ended early", host);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return fmt::format("the connection to {} broke off", host);
    default:
      return fmt::format("the transfer from {} failed", host);
  }
}

}  // namespace

std::expected<std::uint64_t, std::string> https_fetch(const std::string& url, const HttpLimits& limits,
                                                      const BodySink& sink, const BodyObserver& observer) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (!url.starts_with("https://")) return std::unexpected(fmt::format("refusing {}: only https is allowed", url));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP transfer"));
  Transfer t{curl.get(), &limits, &sink, &observer};
  char error[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Without this a redirect could lead the transfer to an unencrypted address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!limits.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, limits.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
  const auto begun = std::chrono::steady_clock::now();
  // Zero leaves the deadline at time_point::max, so it never strikes. With 30000 ms, the callback
  // stops the transfer at 30 s and libcurl's own limit would follow at 32 s.
  if (limits.total_timeout.count() > 0) {
    t.deadline = begun + limits.total_timeout;
    // Only a backstop: the progress callback ends the transfer at the deadline.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count()) + 2000L);
  }
  if (limits.stall_timeout.count() > 0) {
    // Less than one byte a second for the whole stall window ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here: 1500 ms becomes 1, and 400 ms would become 0, which
    // switches the rule off, hence the minimum of 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(limits.stall_timeout.count() / 1000)));
  }
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The progress function is not called unless this is set to 0, and both the deadline and the cap
  // on dropped bodies depend on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  // Read again because on_write does not run for an answer without a body, which would leave the
  // status at 0.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  std::string host = host_of(url);
  if (t.head_too_large)
    return std::unexpected(fmt::format("answer from {} has heads larger than {} bytes", host, kMaxHeadBytes));
  if (t.too_large) return std::unexpected(fmt::format("answer from {} is larger than {} bytes", host, limits.max_bytes));
  if (!t.sink_error.empty()) return std::unexpected(t.sink_error);
  if (t.refused) return std::unexpected(fmt::format("{} answered HTTP {}", host, t.status));
  // The elapsed time tells libcurl's overall limit from its connect and stall time-outs, which
  // share the same code and are worded by transport_failure.
  if (t.past_deadline || (rc == CURLE_OPERATION_TIMEDOUT && limits.total_timeout.count() > 0 &&
                          std::chrono::steady_clock::now() - begun >= limits.total_timeout)) {
    spdlog::warn("fetching {}: {}", url, error[0] ? error : curl_easy_strerror(rc));
    return std::unexpected(fmt::format("the transfer from {} did not finish in time", host));
  }
  if (rc != CURLE_OK) {
    spdlog::warn("fetching {}: {}", url, error[0] ? error : curl_easy_strerror(rc));
    return std::unexpected(transport_failure(rc, host));
  }
  // Catches an error status that came with an empty body, where on_write had no chance to set
  // refused.
  if (t.status < 200 || t.status >= 300) return std::unexpected(fmt::format("{} answered HTTP {}", host, t.status));
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && std::uint64_t(length) != t.received)
    return std::unexpected(
        fmt::format("the download from {} ended early: {} of {} bytes", host, t.received, length));
  // An empty body never reaches on_write, so the observer is told of the start here, with a total
  // of 0.
  if (!t.started && observer.started) observer.started(std::uint64_t(0));
  return t.received;
}

// The body grows in memory up to limits.max_bytes; when the fetch fails, the part gathered so far
// is dropped and only the error is returned.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const HttpLimits& limits,
                                                                const BodyObserver& observer) {
  std::vector<std::uint8_t> body;
  auto got = https_fetch(
      url, limits,
      [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        body.insert(body.end(), chunk.begin(), chunk.end());
        return {};
      },
      observer);
  if (!got) return std::unexpected(got.error());
  return body;
}

}  // namespace fw::updater
