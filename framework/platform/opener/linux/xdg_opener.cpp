#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "fw/platform/child_process.hpp"
#include "fw/platform/known_folders.hpp"
#include "fw/platform/opener.hpp"
#include "text/strings.hpp"

namespace fw::platform {

PrivatePage::~PrivatePage() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<std::unique_ptr<PrivatePage>, std::string> Opener::open_url_privately(const std::string&) {
  return std::unexpected(std::string("this opener cannot hand an address over privately"));
}

namespace {

// Without a file manager or browser xdg-open ends at once with a status (3: no
// tool found, 4: the tool failed); one still running after a moment is showing it.
constexpr std::chrono::seconds kOpenVerdict{3};

std::expected<void, std::string> spawn_detached(std::vector<std::string> args) {
  auto child = make_posix_launcher()->spawn(args, {.pipe_stdin = false});
  if (!child) return std::unexpected(child.error());
  // Reap it so no zombie stays behind; xdg-open returns quickly.
  std::thread([c = std::shared_ptr<ChildProcess>(std::move(*child))] { (void)c->wait(); }).detach();
  return {};
}

// Starts `args` and waits a moment for its verdict: its failure status, or
// success when it ended well or is still running.
std::expected<void, std::string> spawn_and_judge(std::vector<std::string> args) {
  auto child = make_posix_launcher()->spawn(args, {.pipe_stdin = false});
  if (!child) return std::unexpected(child.error());
  std::shared_ptr<ChildProcess> running(std::move(*child));
  auto status = running->wait_for(kOpenVerdict);
  if (!status) {
    std::thread([running] { (void)running->wait(); }).detach();
    return {};
  }
  if (*status != 0) return std::unexpected(args.front() + " ended with status " + std::to_string(*status));
  return {};
}

std::string os_error(int err) { return std::strerror(err); }

// The forwarding page; the address is escaped for an attribute.
std::string forwarding_page(const std::string& url) {
  const std::string escaped = corvane::text::html_escaped(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">\n<title>Opening…</title></head>\n"
         "<body><p><a href=\"" + escaped + "\">Continue</a></p></body></html>\n";
}

std::expected<std::unique_ptr<PrivatePage>, std::string> write_private_page(const std::string& url) {
  auto folder = app_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  std::string name = (*folder / "open-XXXXXX.html").string();
  int fd = ::mkstemps(name.data(), 5);  // mode 0600
  if (fd < 0) return std::unexpected("cannot write in " + folder->string() + ": " + os_error(errno));
  auto page = std::make_unique<PrivatePage>(name);
  const std::string text = forwarding_page(url);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected("cannot write " + name + ": " + os_error(err));
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return std::unexpected("cannot write " + name + ": " + os_error(errno));
  return page;
}

class XdgOpener : public Opener {
 public:
  explicit XdgOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_url(const std::string& url) override {
    // Only allowed schemes get here, so the address never starts with "-".
    return spawn_detached({program_, url});
  }
  std::expected<std::unique_ptr<PrivatePage>, std::string> open_url_privately(const std::string& url) override {
    auto page = write_private_page(url);
    if (!page) return std::unexpected(page.error());
    // The page's path is absolute, so it never starts with "-".
    if (auto opened = spawn_and_judge({program_, (*page)->path().string()}); !opened)
      return std::unexpected("no browser could be opened (" + opened.error() + ")");
    return page;
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(p, ec)) return std::unexpected("Path does not exist: " + path);
    const auto folder = (std::filesystem::is_directory(p, ec) ? p : p.parent_path()).string();
    const std::string refused = "no file manager could show " + folder;
    if (auto shown = spawn_and_judge({program_, folder}); !shown) {
      if (shown.error().starts_with("Failed to start")) return std::unexpected(refused + " (" + shown.error() + ")");
      return std::unexpected(refused);
    }
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<Opener> make_xdg_opener(std::string program) { return std::make_shared<XdgOpener>(std::move(program)); }

}  // namespace fw::platform
