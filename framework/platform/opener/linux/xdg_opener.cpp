#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "fw/platform/opener.hpp"

extern char** environ;

namespace fw::platform {

namespace {

std::expected<void, std::string> spawn_detached(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected("could not start " + args[0] + ": " + std::strerror(rc));
  // Reap it so no zombie stays behind; xdg-open returns quickly.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

class XdgOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    // Only allowed schemes get here, so the address never starts with "-".
    return spawn_detached({"xdg-open", url});
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(p, ec)) return std::unexpected("Path does not exist: " + path);
    const auto folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
    return spawn_detached({"xdg-open", folder.string()});
  }
};

}  // namespace

std::shared_ptr<Opener> make_xdg_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace fw::platform
