/*
 * Keeps the login entry in memory, as an optional command text guarded by a mutex. A set fail_with
 * makes enable and disable return before they touch the entry, so is_enabled still answers as it
 * did before the failed call.
 */
#pragma once
#include <mutex>
#include <optional>

#include "fw/platform/autostart.hpp"

namespace fw::platform {

class FakeAutostart : public Autostart {
 public:
  std::optional<std::string> fail_with;  // every call fails with this text

  std::expected<std::string, std::string> enable(const std::filesystem::path& executable) override {
    std::lock_guard lock(mutex_);
    if (fail_with) return std::unexpected(*fail_with);
    // Replaces an earlier entry; the path is quoted but nothing in it is escaped.
    entry_ = "\"" + executable.string() + "\"";
    return *entry_;
  }
  std::expected<bool, std::string> disable() override {
    std::lock_guard lock(mutex_);
    if (fail_with) return std::unexpected(*fail_with);
    const bool had = entry_.has_value();
    entry_.reset();
    return had;
  }
  bool is_enabled() override {
    std::lock_guard lock(mutex_);
    return entry_.has_value();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> entry_;
};

}  // namespace fw::platform
