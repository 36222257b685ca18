#pragma once
// The model hub on 127.0.0.1 for tests and the driver: serves
// /{owner}/{name}/resolve/main/{file} with Content-Length; model.safetensors
// through a 302 to /cdn/<sha256>, announced with its length and SHA-256 as
// the hub does for large files; 404 for what it does not hold. By default
// every catalogue repository is a small programmed checkpoint saying " hello world".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::fakes {

class ModelHub {
 public:
  ModelHub();
  ~ModelHub();
  ModelHub(const ModelHub&) = delete;
  ModelHub& operator=(const ModelHub&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

  // Replaces or removes one file of a repository ("openai/whisper-tiny", "config.json").
  void set_file(const std::string& repo, const std::string& file, std::string bytes);
  void remove_file(const std::string& repo, const std::string& file);
  // Back to the default files.
  void reset_repo(const std::string& repo);
  std::size_t file_size(const std::string& repo, const std::string& file) const;

  // Switches for the weights body (the /cdn/ reply):
  // sent `chunk` bytes at a time with `pause` between;
  void set_throttle(std::size_t chunk, std::chrono::milliseconds pause);
  // the connection dropped after this many bytes;
  void set_drop_after(std::optional<std::size_t> bytes);
  // the headers sent, then nothing until released (or the hub stops);
  void set_silent_after_headers(bool silent);
  // a body of the announced length that does not match its hash;
  void set_corrupt_body(bool corrupt);
  // no length, and the body sent again and again until the client leaves.
  void set_endless_body(bool endless);

  // Every request path, in order.
  std::vector<std::string> requests() const;
  void clear_requests();

 private:
  using Files = std::map<std::string, std::string>;
  Files& repo_files(const std::string& repo);  // under mutex_
  void route();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, Files> repos_;
  std::size_t chunk_ = 0;
  std::chrono::milliseconds pause_{0};
  std::optional<std::size_t> drop_after_;
  bool silent_ = false;
  bool corrupt_ = false;
  bool endless_ = false;
  std::vector<std::string> requests_;
};

// The SHA-256 of `bytes` in lower-case hex.
std::string sha256_hex(const std::string& bytes);

}  // namespace corvane::fakes
