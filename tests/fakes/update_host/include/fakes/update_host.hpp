#pragma once
// A loopback HTTPS update host for tests, with a self-signed certificate made
// at start. Each path answers through a handler the test sets.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace corvane::fakes {

class UpdateHost {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit UpdateHost(const std::filesystem::path& dir);
  ~UpdateHost();

  std::string url(const std::string& path) const;  // https://127.0.0.1:<port><path>
  const std::string& ca_file() const { return cert_; }
  void route(const std::string& path, Handler handler);

  // Plain answers.
  static Handler json(std::string body);
  static Handler bytes(std::string body);            // with Content-Length
  static Handler chunked(std::string body);          // chunked, no length
  static Handler truncated(std::string body);        // announces the whole length, sends half
  static Handler status(int code);
  // Hostile answers: a body without end under `code` (chunked, or announcing
  // `announced` bytes when given), and one byte every `every` for ever. Each
  // ends when the client goes or the host stops.
  Handler endless(int code, std::optional<std::uint64_t> announced = std::nullopt,
                  std::string location = {});
  Handler dripping(std::chrono::milliseconds every);

 private:
  std::string cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace corvane::fakes
