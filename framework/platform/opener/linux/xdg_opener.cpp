#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/platform/child_process.hpp"
#include "fw/platform/known_folders.hpp"
#include "fw/platform/opener.hpp"
#include "text/strings.hpp"

namespace fw::platform {

namespace {

// The pages of this process still pending.
std::mutex g_pending_mutex;
std::set<std::filesystem::path>& pending() {
  static auto* pages = new std::set<std::filesystem::path>;  // lives to the last exit step
  return *pages;
}

constexpr std::string_view kPagePrefix = "open-", kPageSuffix = ".html";

}  // namespace

PrivatePage::PrivatePage(std::filesystem::path path, int held) : path_(std::move(path)), held_(held) {
  if (path_.empty()) return;
  std::lock_guard lock(g_pending_mutex);
  pending().insert(path_);
}

PrivatePage::~PrivatePage() {
  if (!path_.empty()) {
    std::lock_guard lock(g_pending_mutex);
    if (pending().erase(path_)) ::unlink(path_.c_str());
  }
  if (held_ >= 0) ::close(held_);
}

void remove_pending_private_pages() {
  std::lock_guard lock(g_pending_mutex);
  for (const auto& path : pending()) ::unlink(path.c_str());
  pending().clear();
}

void sweep_private_pages() {
  auto folder = app_runtime_folder();
  if (!folder) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(kPagePrefix) || !name.ends_with(kPageSuffix)) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Its writer holds the lock while the page is pending, and the kernel
    // lets go of it however the writer ended.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

std::expected<std::unique_ptr<PrivatePage>, std::string> Opener::open_url_privately(const std::string&) {
  return std::unexpected(std::string("this opener cannot hand an address over privately"));
}

namespace {

// Without a file manager or browser xdg-open ends at once with a status (3: no
// tool found, 4: the tool failed); one still running after a moment is showing it.
constexpr std::chrono::seconds kOpenVerdict{3};

// What xdg-open starts is the user's (a browser, a file manager): the app's
// exit leaves it running.

std::expected<void, std::string> spawn_detached(std::vector<std::string> args) {
  auto child = make_posix_launcher()->spawn(args, {.pipe_stdin = false, .outlives_app = true});
  if (!child) return std::unexpected(child.error());
  // Reap it so no zombie stays behind; xdg-open returns quickly.
  std::thread([c = std::shared_ptr<ChildProcess>(std::move(*child))] { (void)c->wait(); }).detach();
  return {};
}

// Starts `args` and waits a moment for its verdict: its failure status, or
// success when it ended well or is still running.
std::expected<void, std::string> spawn_and_judge(std::vector<std::string> args) {
  auto child = make_posix_launcher()->spawn(args, {.pipe_stdin = false, .outlives_app = true});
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
  sweep_private_pages();
  std::string name = (*folder / (std::string(kPagePrefix) + "XXXXXX" + std::string(kPageSuffix))).string();
  int fd = ::mkostemps(name.data(), static_cast<int>(kPageSuffix.size()), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected("cannot write in " + folder->string() + ": " + os_error(errno));
  // Held until the page goes, so a sweep leaves it alone; nobody else can
  // have it open yet.
  int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0 || ::flock(held, LOCK_SH) != 0) {
    const int err = errno;
    if (held >= 0) ::close(held);
    ::close(fd);
    ::unlink(name.c_str());
    return std::unexpected("cannot hold " + name + ": " + os_error(err));
  }
  auto page = std::make_unique<PrivatePage>(name, held);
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
