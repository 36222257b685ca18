#pragma once
// The one writer of stored files: a thread of its own that every write and
// removal of a stored file passes, whichever road asks (commands, the chat
// listener, hooks, loops), in the order they were asked.
//
// - A write is handed over: the caller goes on at once, unless its thread
//   waits for its writes (a `waits_for_writes` scope, which the commands'
//   threads hold): then the call answers the write's own result.
// - A read (read_text_file) serves the newest text queued for that file, so it
//   sees every write asked before it, even one not yet on disk.
// - A queued write that a newer one of the same file replaces before it starts
//   is skipped: a later read serves the newer text, and its waiters get the
//   newer write's result.
// - A coroutine resumed on a runtime worker hands its writes over; a command
//   whose reply reports a write it makes after it has waited makes it through
//   dispatch::on_commands_thread.
// - A failed write keeps the old file and is logged.
// - The exit waits for everything queued (drain_writes), naming what is left.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

// The check a write runs on the old file first (see set_aside_unreadable).
using old_file_check = std::function<std::optional<std::string>(std::string_view)>;

// What one queued step does to a file: first, when `check` is given and the
// file on disk does not pass it, the old file is set aside; then the new
// text is written (`text`), the file removed (`remove`), or nothing more.
struct file_change {
  old_file_check check;
  std::optional<std::string> text;
  bool remove = false;
};

// Queues the change. Answers its result when the calling thread waits for
// its writes, success otherwise.
std::expected<void, std::string> queue_change(const std::filesystem::path& path, file_change change);

// The newest text queued for the file and not yet written: nullopt when
// nothing is queued, an inner nullopt when its removal is.
std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path);

// Waits until every write queued so far is done or `limit` has passed; answers
// the files still waiting (empty when all were written).
std::vector<std::string> drain_writes(std::chrono::milliseconds limit = std::chrono::seconds(30));

// Marks the calling thread, while it lives, as one that waits for the result
// of its writes. `release` runs before each wait, so the owner of the thread
// can let other work go on meanwhile.
class waits_for_writes {
 public:
  explicit waits_for_writes(std::function<void()> release = nullptr);
  ~waits_for_writes();
  waits_for_writes(const waits_for_writes&) = delete;
  waits_for_writes& operator=(const waits_for_writes&) = delete;

  // The scope in force on the calling thread, none when it hands writes over.
  static const waits_for_writes* current();
  void before_wait() const;

 private:
  friend class hands_writes_over;
  const waits_for_writes* previous_;
  std::function<void()> release_;
};

// Marks the calling thread, while it lives, as one that hands its writes
// over (the default), also inside a scope that waits. A write queued meanwhile
// that fails is told to `on_failure` (on the writer's thread) with its error.
class hands_writes_over {
 public:
  explicit hands_writes_over(std::function<void(const std::string&)> on_failure = nullptr);
  ~hands_writes_over();
  hands_writes_over(const hands_writes_over&) = delete;
  hands_writes_over& operator=(const hands_writes_over&) = delete;

 private:
  const waits_for_writes* previous_;
  const std::function<void(const std::string&)>* previous_sink_;
  std::function<void(const std::string&)> on_failure_;
};

}  // namespace corvane::storage
