/*
 * Stands in for a real opener: addresses and paths go into two lists and each call succeeds. Both
 * lists share one mutex, so a test can read them while another thread opens something.
 */
#pragma once
// Records what would have been opened.
#include <mutex>
#include <vector>

#include "fw/platform/opener.hpp"

namespace fw::platform {

class FakeOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
  }
  // Recorded with the plain addresses: the fake is the browser.
  std::expected<std::unique_ptr<PrivatePage>, std::string> open_url_privately(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    // Has no path and no held file, so destroying it removes nothing.
    return std::make_unique<PrivatePage>();
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    return {};
  }
  // Returns a copy, which stays valid while further addresses are recorded.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_, revealed_;
};

}  // namespace fw::platform
