/*
 * Serves stored repository files over HTTP from a server thread, with switchable faults in the
 * weights body. Repositories are filled on first use, so a catalogue name gets its default files
 * when a request or a setter first touches it. A request for the weights is redirected to a path
 * named by their hash, and the second route finds the bytes again by hashing what is stored.
 * Callers and request handlers share the files and switches under mutex_, and released_ wakes
 * replies that are held back or paused.
 */
#include "fakes/model_hub.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include "commands/whisper/speech.hpp"
#include "whisper/programmed_checkpoint.hpp"

namespace corvane::fakes {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The four files of a programmed " hello world" checkpoint.
std::map<std::string, std::string> hello_world_files(const std::string& repo) {
  whisper::testing::TempFolder folder;
  whisper::testing::write_programmed(folder.path, repo, whisper::testing::hello_world_program());
  const auto dir = folder.path / repo / "main";
  std::map<std::string, std::string> files;
  // A file that was not written is left out of the map, so the hub answers 404 for it.
  for (const char* name : {"config.json", "generation_config.json", "tokenizer.json", "model.safetensors"})
    if (std::filesystem::exists(dir / name)) files[name] = read_all(dir / name);
  return files;
}

bool is_catalogue_repo(const std::string& repo) {
  for (const auto& row : whisper::MODEL_CATALOGUE)
    if (row.repo_id == repo) return true;
  return false;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High nibble first and two digits per byte, so 0x05 becomes "05"; the 32 bytes give the 64
  // characters the /cdn/ pattern demands.
  for (unsigned i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

ModelHub::ModelHub() : server_(std::make_unique<httplib::Server>()) {
  route();
  // Binding comes before the thread starts, so port_ is settled for base(). The loop below then
  // holds the constructor back until the server runs, so the destructor's stop() meets a running
  // server.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ModelHub::~ModelHub() {
  {
    // Set before stop(): a reply held by silent_ or waiting out a pause occupies the server, and
    // the join would wait for it. The flag ends both waits.
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ModelHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

ModelHub::Files& ModelHub::repo_files(const std::string& repo) {
  auto it = repos_.find(repo);
  // An unknown repository gets an empty entry, so its files are 404 until set_file adds one.
  // reset_repo only erases; the defaults are built again here at the next use.
  if (it == repos_.end()) it = repos_.emplace(repo, is_catalogue_repo(repo) ? hello_world_files(repo) : Files{}).first;
  return it->second;
}

void ModelHub::set_file(const std::string& repo, const std::string& file, std::string bytes) {
  std::lock_guard g(mutex_);
  repo_files(repo)[file] = std::move(bytes);
}
void ModelHub::remove_file(const std::string& repo, const std::string& file) {
  std::lock_guard g(mutex_);
  // On an untouched catalogue repository this first creates the defaults, so the other files stay
  // available.
  repo_files(repo).erase(file);
}
void ModelHub::reset_repo(const std::string& repo) {
  std::lock_guard g(mutex_);
  repos_.erase(repo);
}
std::size_t ModelHub::file_size(const std::string& repo, const std::string& file) const {
  std::lock_guard g(mutex_);
  // Asking for a size may have to create the default files, hence the cast. Zero means missing or
  // empty.
  auto& files = const_cast<ModelHub*>(this)->repo_files(repo);
  auto it = files.find(file);
  return it == files.end() ? 0 : it->second.size();
}
void ModelHub::set_throttle(std::size_t chunk, std::chrono::milliseconds pause) {
  std::lock_guard g(mutex_);
  // A chunk of 0 sets no limit. With 64, 1000 bytes go out as fifteen writes of 64 and one of 40,
  // each followed by the pause.
  chunk_ = chunk;
  pause_ = pause;
}
void ModelHub::set_drop_after(std::optional<std::size_t> bytes) {
  std::lock_guard g(mutex_);
  drop_after_ = bytes;
}
void ModelHub::set_silent_after_headers(bool silent) {
  {
    std::lock_guard g(mutex_);
    silent_ = silent;
  }
  released_.notify_all();
}
void ModelHub::set_corrupt_body(bool corrupt) {
  std::lock_guard g(mutex_);
  corrupt_ = corrupt;
}
void ModelHub::set_endless_body(bool endless) {
  std::lock_guard g(mutex_);
  endless_ = endless;
}
std::vector<std::string> ModelHub::requests() const {
  std::lock_guard g(mutex_);
  return requests_;
}
void ModelHub::clear_requests() {
  std::lock_guard g(mutex_);
  requests_.clear();
}

void ModelHub::route() {
  server_->Get(R"(/([^/]+/[^/]+)/resolve/main/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string repo = req.matches[1], file = req.matches[2];
    std::lock_guard g(mutex_);
    requests_.push_back(req.path);
    auto& files = repo_files(repo);
    auto it = files.find(file);
    if (it == files.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    if (file == "model.safetensors") {
      // Hashed from the current bytes, so a set_file moves the redirect too. Corruption touches
      // only the /cdn/ reply; the hash and size announced here stay those of the intact file.
      const auto sha = sha256_hex(it->second);
      res.status = 302;
      res.set_header("Location", "/cdn/" + sha);
      res.set_header("X-Linked-Etag", "\"" + sha + "\"");
      res.set_header("X-Linked-Size", std::to_string(it->second.size()));
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  server_->Get(R"(/cdn/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string sha = req.matches[1];
    std::string body;
    bool endless = false;
    {
      std::lock_guard g(mutex_);
      requests_.push_back(req.path);
      // Only repositories already in use are searched, and a hash whose bytes were since replaced
      // ends in 404. body is a copy, so later changes do not reach a download under way.
      for (auto& [repo, files] : repos_)
        for (auto& [name, bytes] : files)
          if (name == "model.safetensors" && sha256_hex(bytes) == sha) body = bytes;
      if (body.empty()) {
        res.status = 404;
        return;
      }
      // XOR with a non-zero value always changes the byte, so the hash no longer fits while the
      // length does.
      if (corrupt_) body.back() = char(body.back() ^ 0x5a);
      endless = endless_;
    }
    // The provider runs after this handler has returned, so it must share ownership of the body.
    auto shared = std::make_shared<std::string>(std::move(body));
    if (endless) {
      res.set_chunked_content_provider("application/octet-stream", [this, shared](std::size_t, httplib::DataSink& sink) {
        {
          std::lock_guard g(mutex_);
          if (stopping_) return false;
        }
        return sink.write(shared->data(), shared->size());
      });
      return;
    }
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [this, shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::unique_lock g(mutex_);
                               // The switches are read again for each piece, so a change takes
                               // effect in the middle of a download.
                               released_.wait(g, [&] { return !silent_ || stopping_; });
                               if (stopping_) return false;
                               std::size_t n = length;
                               if (chunk_ > 0) n = std::min(n, chunk_);
                               if (drop_after_) {
                                 // With a limit of 100 and chunks of 64, the pieces are 64 and 36
                                 // bytes; at offset 100 the false return breaks off the reply.
                                 if (offset >= *drop_after_) return false;
                                 n = std::min(n, *drop_after_ - offset);
                               }
                               const auto pause = pause_;
                               // Unlocked for the write, so a slow client does not block the
                               // setters or other requests.
                               g.unlock();
                               sink.write(shared->data() + offset, n);
                               if (pause.count() > 0) {
                                 std::unique_lock w(mutex_);
                                 // A wait in place of a sleep, so that the destructor can cut the
                                 // pause short.
                                 released_.wait_for(w, pause, [&] { return stopping_; });
                               }
                               return true;
                             });
  });
}

}  // namespace corvane::fakes
