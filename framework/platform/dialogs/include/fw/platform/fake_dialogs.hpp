/*
 * Stands in for real dialogs by calling `done` before the call returns, on the caller's thread,
 * with the choice the fields hold. Each request is first copied into a list that can be read back.
 */
#pragma once
// Answers dialogs at once with preset choices and records what was asked.
#include <mutex>

#include "fw/platform/dialogs.hpp"

namespace fw::platform {

class FakeDialogs : public Dialogs {
 public:
  int next_button = 0;
  std::vector<std::string> next_paths;

  void message(const MessageOptions& options, std::function<void(int)> done) override {
    {
      // Released before `done` runs, so the callback may ask for another dialog or read the
      // records without deadlock.
      std::lock_guard lock(mutex_);
      messages_.push_back(options);
    }
    done(next_button);
  }
  void open(const OpenOptions& options, std::function<void(std::vector<std::string>)> done) override {
    {
      std::lock_guard lock(mutex_);
      opens_.push_back(options);
    }
    done(next_paths);
  }
  std::vector<MessageOptions> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<OpenOptions> opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MessageOptions> messages_;
  std::vector<OpenOptions> opens_;
};

}  // namespace fw::platform
