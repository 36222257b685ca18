/*
 * Stands in for real child processes without starting a program. The launcher's spawn() notes the
 * argument vector and hands out a child whose calls only update a record under its own lock. A
 * test reaches that child through the launcher's raw pointers, sets how its writes fail or which
 * code it ends with, and reads the outcome from record().
 */
#pragma once
// Children in memory: they record what was written and how they ended.
#include <mutex>

#include "fw/platform/child_process.hpp"

namespace fw::platform {

class FakeChildProcess : public ChildProcess {
 public:
  struct Record {
    std::string written;
    bool stdin_closed = false;
    bool terminated = false;
    bool waited = false;
  };
  // Set by the test: writes fail with this text.
  std::optional<std::string> write_error;
  int exit_code = 0;

  int id() const override { return 4242; }
  std::expected<void, std::string> write(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (write_error) return std::unexpected(*write_error);
    if (record_.stdin_closed) return std::unexpected(std::string("Broken pipe"));
    record_.written.append(data);
    return {};
  }
  void close_stdin() override {
    std::lock_guard lock(mutex_);
    record_.stdin_closed = true;
  }
  std::expected<void, std::string> terminate() override {
    std::lock_guard lock(mutex_);
    record_.terminated = true;
    return {};
  }
  std::expected<int, std::string> wait() override {
    std::lock_guard lock(mutex_);
    record_.waited = true;
    return record_.terminated ? 128 + 9 : exit_code;
  }
  // The limit is ignored and nothing sleeps: the child counts as running until terminate() or
  // close_stdin() has been called. After terminate() the answer is 128 + 9 = 137, whatever
  // exit_code holds.
  std::optional<int> wait_for(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    if (!record_.terminated && !record_.stdin_closed) return std::nullopt;
    record_.waited = true;
    return record_.terminated ? 128 + 9 : exit_code;
  }
  Record record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

 private:
  mutable std::mutex mutex_;
  Record record_;
};

// Hands out FakeChildProcess objects and keeps the argument vectors it saw.
class FakeLauncher : public ProcessLauncher {
 public:
  std::optional<std::string> spawn_error;
  std::vector<std::vector<std::string>> spawned;
  // These dangle once the owner destroys the child, so call record() before that.
  std::vector<FakeChildProcess*> children;  // owned by whoever took them

  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const std::vector<std::string>& argv,
                                                                 const SpawnOptions&) override {
    std::lock_guard lock(mutex_);
    // Noted before the error check, so a refused start appears here but not in children, and the
    // indexes of the two can then differ.
    spawned.push_back(argv);
    if (spawn_error) return std::unexpected(*spawn_error);
    auto child = std::make_unique<FakeChildProcess>();
    children.push_back(child.get());
    return child;
  }

 private:
  std::mutex mutex_;
};

}  // namespace fw::platform
