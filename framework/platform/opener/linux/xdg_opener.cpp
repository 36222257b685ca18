#include <filesystem>
#include <thread>
#include <vector>

#include "fw/platform/child_process.hpp"
#include "fw/platform/opener.hpp"

namespace fw::platform {

namespace {

std::expected<void, std::string> spawn_detached(std::vector<std::string> args) {
  auto child = make_posix_launcher()->spawn(args, {.pipe_stdin = false});
  if (!child) return std::unexpected(child.error());
  // Reap it so no zombie stays behind; xdg-open returns quickly.
  std::thread([c = std::shared_ptr<ChildProcess>(std::move(*child))] { (void)c->wait(); }).detach();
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
