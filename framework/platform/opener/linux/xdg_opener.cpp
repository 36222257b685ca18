#include <filesystem>
#include <chrono>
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
  explicit XdgOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_url(const std::string& url) override {
    // Only allowed schemes get here, so the address never starts with "-".
    return spawn_detached({program_, url});
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(p, ec)) return std::unexpected("Path does not exist: " + path);
    const auto folder = (std::filesystem::is_directory(p, ec) ? p : p.parent_path()).string();
    const std::string refused = "no file manager could show " + folder;
    auto child = make_posix_launcher()->spawn({program_, folder}, {.pipe_stdin = false});
    if (!child) return std::unexpected(refused + " (" + child.error() + ")");
    // Without a file manager xdg-open ends at once with a status (3: no tool
    // found, 4: the tool failed); one still running after a moment is showing it.
    std::shared_ptr<ChildProcess> running(std::move(*child));
    auto status = running->wait_for(std::chrono::seconds(3));
    if (!status) {
      std::thread([running] { (void)running->wait(); }).detach();
      return {};
    }
    if (*status != 0) return std::unexpected(refused);
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<Opener> make_xdg_opener(std::string program) { return std::make_shared<XdgOpener>(std::move(program)); }

}  // namespace fw::platform
