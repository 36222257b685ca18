#pragma once
// Opening addresses and files with the user's default programs.
#include <expected>
#include <memory>
#include <string>

namespace fw::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address in the default browser, mail or telephone program.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the folder that holds `path` in the file manager; fails when no
  // file manager could show it.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

// xdg-open (or `program`, for tests), started with an argument vector (never through a shell).
std::shared_ptr<Opener> make_xdg_opener(std::string program = "xdg-open");

}  // namespace fw::platform
