/*
 * Runs blocking libcurl transfers of two kinds: send collects a reply in memory, and
 * download_to_file streams a body to disk while hashing it. Both give libcurl callbacks that
 * gather headers and stop an oversized body, and both turn failures into sentences that name the
 * host but not the address. Requests made by send also register their host and sockets in a
 * shared, mutex-guarded Transfers object, through which the exit refuses new requests and cuts off
 * running ones. Downloads stay outside that list and stop through their own cancel flag. The async
 * form runs send through the runtime, and the encoders at the end stand alone.
 */
#include "net/http.hpp"
#include "storage/folders.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cctype>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstring>

#include "fw/platform/socket_options.hpp"
#include "fw/runtime.hpp"
#include "log/log.hpp"
#include "net/tls.hpp"
#include "text/strings.hpp"

namespace corvane::http {
namespace {

// Both kinds of transfer call this first. call_once makes threads that arrive together wait until
// the set-up is finished, so none creates a handle on a half-initialised libcurl.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    net::keep_tls_state_for_the_process();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// An unlisted status gives an empty view, which callers test for: 599 yields "", and
// standard_status_line then prints its own placeholder.
std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// The casts matter: tolower is undefined for a negative char, which a byte above 0x7F becomes
// where char is signed.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The end loses CR and LF as well, because libcurl hands over a header line with its line ending
// still attached.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

void erase_all(std::string& text, std::string_view part) { text = text::replace_all(std::move(text), part, ""); }

// The address may carry credentials in its path or query, so none of it may
// reach an error text.
std::string without_address(std::string text, const std::string& url) {
  // The whole address goes first, then its path and query alone, since libcurl may quote just that
  // part. With "://" at index 5 the search for '/' starts at 8, past the scheme's own slashes. A
  // path of just "/" is left, or each slash in the message would vanish.
  erase_all(text, url);
  auto scheme = url.find("://");
  auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path != std::string::npos && url.size() - path > 1) erase_all(text, std::string_view(url).substr(path));
  return text;
}

// The host part of an address; "the server" when there is none.
std::string host_of(const std::string& url) {
  std::string host;
  if (CURLU* u = curl_url()) {
    char* part = nullptr;
    // CURLU_NON_SUPPORT_SCHEME lets an address with a scheme libcurl cannot transfer still parse,
    // so the error about it can name a host. The part is allocated by libcurl and must go back
    // through curl_free.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      host = part;
      curl_free(part);
    }
    curl_url_cleanup(u);
  }
  return host.empty() ? std::string("the server") : host;
}

// The sentence for a transfer that failed with `code`, naming only the host.
std::string transport_failure(CURLcode code, std::string_view host) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("could not reach {}: no network connection or the name could not be found", host);
    case CURLE_COULDNT_CONNECT:
      return fmt::format("could not reach {}: nothing answered there, or the network is down", host);
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("{} did not answer in time", host);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return fmt::format("could not make a secure connection to {}", host);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return fmt::format("the connection to {} broke off", host);
    case CURLE_TOO_MANY_REDIRECTS:
      return fmt::format("{} redirected too many times", host);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fmt::format("the address for {} is not an allowed web address", host);
    // The host is left out here, because an address that does not parse may have none to show.
    case CURLE_URL_MALFORMAT:
      return std::string("the address is not a valid web address");
    default:
      return fmt::format("the request to {} failed", host);
  }
}

// What on_body needs for one transfer. The over flag tells send that the cap caused the abort,
// which libcurl reports merely as a write error.
struct Receiving {
  Response* response = nullptr;
  std::uint64_t cap = 0;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<Receiving*>(user);
  const size_t n = size * count;
  // The test comes before the append, so the stored body does not pass the cap. With a cap of 10
  // and 8 bytes held, a chunk of 2 is taken and a chunk of 3 is refused.
  if (r.response->body.size() + n > r.cap) {
    r.over = true;
    return 0;  // anything short of n aborts the transfer
  }
  r.response->body.append(data, n);
  return n;
}

// After a redirect the host that answered may differ from the one asked, so libcurl's effective
// address is preferred. It is read from the handle, which must therefore still be alive.
std::string answered_by(CURL* c, const std::string& url) {
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective)
    return host_of(effective);
  return host_of(url);
}

std::string too_large(std::string_view host, std::uint64_t cap) {
  return fmt::format("answer from {} is larger than {} bytes", host, cap);
}

// The user reads a sentence; libcurl's own words, without the address, stay in the log.
std::string failed_transfer(CURL* c, CURLcode code, const char* error, const std::string& url) {
  // The returned sentence and the log line share this host. libcurl leaves the error buffer empty
  // for some failures; the general text for the code then fills the log line.
  const std::string host = answered_by(c, url);
  std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  log::get("corvane_pro_lib::net::http")
      ->warn("[HTTP] Request to {} failed: {} (curl {})", host, without_address(std::move(detail), url), int(code));
  return transport_failure(code, host);
}

// libcurl calls this once per header line; on_download_header also calls it with a temporary
// Response. Lines of a form it does not know, such as the blank one that ends the headers, are
// passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& response = *static_cast<Response*>(user);
  std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue or a proxy) starts a new header set.
    response.headers.clear();
    response.reason.clear();
    // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 enclose the status, and the reason is
    // what follows. "HTTP/2 200" has no second space, so the reason stays empty and the caller
    // fills in the standard phrase later.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) response.reason = std::string(trim(line.substr(second + 1)));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value that contains colons, such as a time or an
    // address, stays whole.
    response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  }
  // The full count is returned even for a skipped line, because a smaller number would make
  // libcurl abort the transfer.
  return size * count;
}

// One deleter serves both the transfer handle and the header list; the pointer type picks the
// overload.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Request& Request::json(const nlohmann::json& value) {
  // dump throws when a string in the value is not valid UTF-8, so the exception leaves this call
  // before the body or the content type is changed.
  body = value.dump();
  return header("Content-Type", "application/json");
}

Request& Request::header(std::string name, std::string value) {
  // Earlier entries with the same name go first, whatever their case: setting "content-type" after
  // json() replaces its "Content-Type" instead of sending both.
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string Response::status_line() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

std::string Response::standard_status_line() const {
  auto phrase = standard_reason(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// The parser's exception ends here as a value. An empty body, as a 204 reply has, is a parse error
// too, so check the status before calling this.
std::expected<nlohmann::json, std::string> Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// The sockets of the requests under way, so the exit can end them; a socket
// leaves the list before it is closed, so a handle the system hands out again
// is never ended by mistake.
struct Transfers {
  // Guards the two lists and the changes to both flags. The flags are atomic because ended is also
  // read without the lock, in the progress callback and after a transfer fails.
  std::mutex mutex;
  std::atomic<bool> refusing{false};  // no request starts
  std::atomic<bool> ended{false};     // and those under way are ended
  std::vector<curl_socket_t> sockets;
  std::vector<std::string> hosts;  // of the requests under way
};
Transfers& transfers() {
  static auto* t = new Transfers;  // never destroyed: a transfer may end during static destruction
  return *t;
}

int on_socket_open(void*, curl_socket_t socket, curlsocktype) {
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  // The flag is tested and the socket listed under the lock end_requests holds. A new socket is
  // thus either in the list when that walks it or refused here; without the shared lock it could
  // slip between the two and keep running.
  if (t.ended) return CURL_SOCKOPT_ERROR;
  t.sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int on_socket_close(void*, curl_socket_t socket) {
  {
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    // A socket that on_socket_open refused was not listed, so finding nothing is normal. The inner
    // block frees the lock before the close itself.
    if (auto it = std::ranges::find(t.sockets, socket); it != t.sockets.end()) t.sockets.erase(it);
  }
  return fw::platform::close_socket(socket);
}

// Between sockets (a name being resolved): the end is seen here.
int on_transfer_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero answer makes libcurl abort the transfer; send then finds ended set and answers
  // kEnded.
  return transfers().ended ? 1 : 0;
}

}  // namespace

// A request under way from its start to its answer; false once the exit has ended requests.
class UnderWay {
 public:
  explicit UnderWay(std::string host) : host_(std::move(host)) {
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    // Testing and listing in one locked step means a request is either refused or already in the
    // list that end_requests returns.
    if (t.refusing) return;
    t.hosts.push_back(host_);
    taken_ = true;
  }
  ~UnderWay() {
    if (!taken_) return;
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    // Equal names may be listed several times, one per request, and just one entry is erased. With
    // two requests to the same host, the first to finish leaves the other still counted.
    if (auto it = std::ranges::find(t.hosts, host_); it != t.hosts.end()) t.hosts.erase(it);
  }
  // A copy would erase a second entry for the same request, perhaps that of another one to the
  // same host.
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  std::string host_;
  bool taken_ = false;
};

// Leaves ended alone, so requests already under way may still finish with their reply.
void refuse_requests() {
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  t.refusing = true;
}

std::vector<std::string> end_requests() {
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  t.refusing = true;
  t.ended = true;
  // The lock is held during the walk, so on_socket_close cannot close a listed socket, and let its
  // number be reused, before it is stopped here.
  for (const auto socket : t.sockets) fw::platform::stop_socket_traffic(socket);
  // Returns a copy without waiting: the threads inside send wake up later and take their own
  // entries out of the list.
  return t.hosts;
}

// Clears the flags but not the lists, whose entries still belong to requests that have not yet
// returned.
void reopen_requests() {
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  t.refusing = false;
  t.ended = false;
}

Result send(const Request& request) {
  global_init();
  // Declared before the curl handle and so destroyed after it: the host stays listed until
  // clean-up has closed the sockets.
  const UnderWay under_way(host_of(request.url));
  if (!under_way) return std::unexpected(std::string(kEnded));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("could not create an HTTP transfer"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_socket_open);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
  // libcurl calls the progress function just when NOPROGRESS is 0; without this line the exit
  // could not interrupt a name lookup.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  Response response;
  char error[CURL_ERROR_SIZE] = {};
  // libcurl reads a time-out of 0 as no limit, so zero and negative values become 1 ms.
  const long timeout = std::max<long>(1, static_cast<long>(request.timeout.count()));

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // A probe that succeeds has status 0, so ok() is false for it; the caller must judge by whether
  // the Result holds a value.
  if (request.connect_only) curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  if (request.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  // Loopback and the local network never go through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  Receiving receiving{&response, request.max_answer_bytes};
  // This stops a reply by its announced length, before its body is read; on_body counts what
  // really arrives and so covers replies that announce none. libcurl takes a cap of 0 here as no
  // limit, but on_body still refuses the first byte.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiving);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);

  const std::string ca = net::ca_file_or_default(request.ca_file);
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

  switch (request.method) {
    case Method::Get: break;
    case Method::Post: curl_easy_setopt(c, CURLOPT_POST, 1L); break;
    // CUSTOMREQUEST changes just the method word. The body of a PUT, PATCH or DELETE comes from
    // the POSTFIELDS options set below.
    case Method::Put: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Patch: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
    case Method::Delete: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  // A bodiless POST or PUT still says Content-Length: 0; servers answer 411 without it.
  const bool sends_body = request.body || request.method == Method::Post || request.method == Method::Put;
  if (sends_body) {
    // libcurl reads the body during the transfer: it must outlive this block.
    static const std::string none;
    const std::string& body = request.body ? *request.body : none;
    // With the size given, libcurl does not look for a terminating zero, so a body containing zero
    // bytes is sent whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }

  // A name with nothing after the colon removes a header libcurl would add by itself. Without
  // "Expect:", a larger body could be held back while libcurl waits for a 100 Continue.
  curl_slist* raw = curl_slist_append(nullptr, "Expect:");
  // A POST or PUT without a body carries no content type (libcurl would add a form one).
  if (sends_body && !request.body &&
      std::none_of(request.headers.begin(), request.headers.end(), [](const auto& h) { return iequals(h.first, "Content-Type"); }))
    raw = curl_slist_append(raw, "Content-Type:");
  for (const auto& [name, value] : request.headers)
    raw = curl_slist_append(raw, (name + ": " + value).c_str());
  // libcurl keeps the pointer and does not copy the list, so its owner must live until the
  // transfer is over.
  std::unique_ptr<curl_slist, CurlDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(c);
  // Comes first because a socket stopped by end_requests looks like an ordinary broken connection.
  // A transfer that completed in spite of the exit still returns its reply.
  if (code != CURLE_OK && transfers().ended) return std::unexpected(std::string(kEnded));
  // libcurl reports a body shorter than its announced length this way. The part received is
  // dropped so that nobody parses half an answer; with no status the case falls through to the
  // ordinary failure.
  if (code == CURLE_PARTIAL_FILE && request.keep_unreadable_reply) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status != 0) {
      response.body.clear();
      response.body_readable = false;
      if (response.reason.empty()) response.reason = std::string(standard_reason(response.status));
      return response;
    }
  }
  // Must precede the general failure below, which would describe the abort by on_body as an
  // unexplained failed request.
  if (receiving.over || code == CURLE_FILESIZE_EXCEEDED) {
    std::string().swap(response.body);
    return std::unexpected(too_large(answered_by(c, request.url), request.max_answer_bytes));
  }
  if (code != CURLE_OK) return std::unexpected(failed_transfer(c, code, error, request.url));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.reason.empty()) response.reason = std::string(standard_reason(response.status));
  return response;
}

namespace {

// The one object shared by the three download callbacks and download_to_file, which checks its
// flags after the transfer to learn why a callback aborted it.
struct DownloadState {
  const Download* download = nullptr;
  std::FILE* file = nullptr;
  EVP_MD_CTX* sha = nullptr;
  Downloaded result;
  bool first_set = true;  // still in the first reply's headers
  std::optional<std::string> write_failed;  // the system's reason
  std::optional<std::uint64_t> cap;  // set when the body starts
  bool over = false;
};

size_t on_download_body(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<DownloadState*>(user);
  const size_t n = size * count;
  if (!s.cap) {
    s.cap = s.download->max_bytes;
    if (s.download->expected_size) {
      // Works on a copy, so filling in first_headers for a download without a redirect leaves the
      // real state alone. The copy's status is still 0, because it is read from libcurl after the
      // transfer.
      Downloaded so_far = s.result;
      if (s.first_set) so_far.first_headers = so_far.headers;
      // The expected size can lower the limit but not raise it: with max_bytes 100, an expected 40
      // gives 40, while 500 or no value leaves 100.
      if (auto expected = s.download->expected_size(so_far)) s.cap = std::min(*s.cap, *expected);
    }
  }
  if (s.result.bytes + n > *s.cap) {
    s.over = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, s.file) != n) {
    s.write_failed = std::strerror(errno);
    return 0;
  }
  // Hashed and counted after the write succeeded, so the digest and the byte count cover the same
  // data, in the order it was written.
  EVP_DigestUpdate(s.sha, data, n);
  s.result.bytes += n;
  return n;
}

size_t on_download_header(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<DownloadState*>(user);
  std::string_view line = trim(std::string_view(data, size * count));
  // on_header is about to clear the headers, so the first reply's set is saved now. For a 302
  // followed by a 200, the 302's headers are kept when the 200 line arrives; first_set then stops
  // later redirects from replacing them.
  if (line.starts_with("HTTP/") && !s.result.headers.empty() && s.first_set) {
    s.result.first_headers = s.result.headers;
    s.first_set = false;
  }
  Response view;
  // Headers and reason are moved into a temporary Response and back, so on_header's parsing serves
  // here without copying the list for each line.
  view.headers = std::move(s.result.headers);
  view.reason = std::move(s.result.reason);
  on_header(data, size, count, &view);
  s.result.headers = std::move(view.headers);
  s.result.reason = std::move(view.reason);
  return size * count;
}

int on_download_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& s = *static_cast<DownloadState*>(user);
  // Cancel is read before progress is reported, so a cancelled download makes no further report
  // from here. Both run on the thread that called download_to_file, and a slow on_progress holds
  // up the transfer.
  if (s.download->cancel && s.download->cancel->load()) return 1;
  if (s.download->on_progress) s.download->on_progress(std::uint64_t(now), std::uint64_t(total));
  return 0;
}

}  // namespace

std::string Downloaded::status_line() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

std::expected<Downloaded, std::string> download_to_file(const Download& download) {
  // Refused before a file is made; libcurl would take 0 as no limit.
  if (download.max_bytes == 0) return std::unexpected(std::string("a download needs a size cap"));
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("could not create an HTTP transfer"));
  CURL* c = curl.get();
  DownloadState state;
  state.download = &download;
  // From here on a failure can leave a partial file at the path. This function does not remove it,
  // so that falls to the caller.
  auto file = storage::create_new_file(download.path);
  if (!file) return std::unexpected(fmt::format("could not write {}: {}", download.path.string(), file.error()));
  state.file = *file;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  state.sha = sha.get();
  EVP_DigestInit_ex(state.sha, EVP_sha256(), nullptr);

  char error[CURL_ERROR_SIZE] = {};
  const bool secure = download.url.starts_with("https://");
  curl_easy_setopt(c, CURLOPT_URL, download.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, long(download.connect_timeout.count())));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, download.low_speed_bytes);
  // At least one second, since 0 would switch libcurl's low-speed rule off and a stalled peer
  // could then hold the thread without end.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, long(download.low_speed_time.count())));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Following is always on here, so with max_redirects 0 a redirect fails the download, whereas
  // send returns the redirect itself.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, download.max_redirects);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_download_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_download_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_download_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  const std::string ca = net::ca_file_or_default(download.ca_file);
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

  CURLcode code = curl_easy_perform(c);
  // On disk before the caller renames it into place.
  const auto closed = storage::close_synced(state.file);
  // The file is closed by now, so none of the returns below leaks it. The checks run from the
  // callbacks' own reasons to the general failure, because libcurl's code alone does not tell a
  // full disk from a body over the cap.
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("cancelled"));
  // libcurl can stop on the announced length before a body chunk arrives, when state.cap is still
  // unset; the message then quotes max_bytes.
  if (state.over || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(too_large(answered_by(c, download.url), state.over ? *state.cap : download.max_bytes));
  // A failed close counts as a failed write, since buffered data may reach the disk, and find it
  // full, just then.
  if (state.write_failed || !closed)
    return std::unexpected(fmt::format("could not write {}: {}", download.path.string(),
                                       state.write_failed ? *state.write_failed : closed.error()));
  if (code != CURLE_OK) return std::unexpected(failed_transfer(c, code, error, download.url));
  // A 404 or 500 is a success at this level, with the error page in the file, so the caller must
  // check the status before using it.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &state.result.status);
  if (state.result.reason.empty()) state.result.reason = std::string(standard_reason(state.result.status));
  if (state.first_set) state.result.first_headers = state.result.headers;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state.sha, digest, &length);
  // SHA-256 gives 32 bytes, so the text has 64 digits; the 02 keeps a leading zero, as in 0x0a
  // becoming "0a".
  for (unsigned i = 0; i < length; ++i) state.result.sha256 += fmt::format("{:02x}", digest[i]);
  return std::move(state.result);
}

namespace {
Result send_here(const Request& request) { return send(request); }
}  // namespace

// send blocks its thread for up to the request's time-out, so coroutines use this form to keep the
// runtime free.
boost::asio::awaitable<Result> send_async(Request request) { return fw::run_blocking(send_here, std::move(request)); }

// For example, "a b/c" becomes "a%20b%2Fc".
std::string percent_encode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string percent_encode_segment(std::string_view text) {
  // Taking '.' out of the kept set turns ".." into "%2E%2E".
  static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars - '.';
  return boost::urls::encode(text, kKept);
}

std::string form_encode(std::string_view text) {
  static constexpr boost::urls::grammar::lut_chars kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._*";
  boost::urls::encoding_opts opts;
  // A real '+' is not in the kept set and becomes "%2B", so it cannot be confused with a space: "a
  // b+c" gives "a+b%2Bc".
  opts.space_as_plus = true;
  return boost::urls::encode(text, kKept, opts);
}

}  // namespace corvane::http
