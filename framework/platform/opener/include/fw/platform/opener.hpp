#pragma once
// Opening addresses and files with the user's default programs.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace fw::platform {

// The private page an address was handed to the browser in; removed with
// this object, or by remove_pending_private_pages(). `held` is the page's
// open file, locked for as long as the page is pending (closed with it).
class PrivatePage {
 public:
  PrivatePage() = default;  // nothing to remove (an opener that wrote no page)
  explicit PrivatePage(std::filesystem::path path, int held = -1);
  ~PrivatePage();
  PrivatePage(const PrivatePage&) = delete;
  PrivatePage& operator=(const PrivatePage&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int held_ = -1;
};

// An exit step: removes every page still pending in this process (a sign-in
// that still waits when the process ends never removes its own).
void remove_pending_private_pages();

// Removes the pages a process that ended without its exit steps (killed) left
// in `app_runtime_folder`; a page a running process still holds stays. Run at
// start, and before every new page.
void sweep_private_pages();

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address in the default browser, mail or telephone program.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Opens an address that must stay secret from other local users (it carries
  // a sign-in's state): the browser gets a page only this user can read that
  // forwards to it (in `app_runtime_folder`), never the address itself on a
  // command line. Fails when no browser could be started; the page lives as
  // long as the answer. An opener that cannot keep the address private refuses.
  virtual std::expected<std::unique_ptr<PrivatePage>, std::string> open_url_privately(const std::string& url);
  // Shows the folder that holds `path` in the file manager; fails when no
  // file manager could show it.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

// xdg-open (or `program`, for tests), started with an argument vector (never through a shell).
std::shared_ptr<Opener> make_xdg_opener(std::string program = "xdg-open");

}  // namespace fw::platform
