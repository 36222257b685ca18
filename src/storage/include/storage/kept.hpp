#pragma once
// A stored document a module keeps a copy of in memory: the copy and the
// file are one, owned here. A change applies to the copy and queues the
// file's new text as one step under the document's lock (storage/writer.hpp).
//
// The rule for a failed write:
// - A write whose caller reports its result (change): when it fails, the copy
//   goes back to the last value that reached the disk (or was read from it;
//   read again when that is not known).
//   The writes queued behind it fail with it and their callers are told too,
//   so every change applied since goes with it. The writer does this under
//   the document's lock before any caller is told, so no later change is
//   applied on top of a refused one and no later write carries it.
// - A handed-over write (hand_over_change): the copy keeps the change (even
//   one refused before the writer), its failure is logged once by storage,
//   and the next write carries it; unless a reported write fails with it,
//   which puts the copy back as above (storage's line still says it failed).
//   A reported write refused later goes back to the copy with it, not past.
//
// A document built with an encode_fn (a list that grows with a stream: a
// queue, a history) changes its copy in place and makes its text when the
// write runs (storage::text_source): a change costs what it changes, not a
// copy and an encoding of the whole, and changes queued behind a write still
// under way are encoded once, the newest. The text is made under the
// document's lock, and the writes of the changes it carries join that write
// (their callers hear its result). No copy of the disk's value is
// kept: where the rule above puts the copy back, the next use reads the file
// again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/files.hpp"
#include "storage/writer.hpp"

namespace corvane::storage {

template <class T>
class kept_document {
 public:
  using path_fn = std::function<std::expected<std::filesystem::path, std::string>()>;
  // The stored value (its default when there is no file); runs under the lock.
  using load_fn = std::function<std::expected<T, std::string>()>;
  // Queues the value's text (through the writer).
  using save_fn = std::function<pending_write(const T&)>;

  // The copy's text (pretty JSON, say); runs under the copy's own lock.
  using encode_fn = std::function<std::expected<std::string, std::string>(const T&)>;

  kept_document(path_fn path, load_fn load, save_fn save)
      : path_(std::move(path)), load_(std::move(load)), save_(std::move(save)) {}
  // Changed in place, its text made at the write (above); `check` sets aside
  // an old file that does not read (nullptr: none).
  kept_document(path_fn path, load_fn load, encode_fn encode, old_file_check check)
      : path_(std::move(path)), load_(std::move(load)), encode_(std::move(encode)), check_(std::move(check)) {}

  // The copy; the first read after a start or a forget loads the file, and
  // `loaded` says whether this read did.
  std::expected<T, std::string> read(bool* loaded = nullptr) {
    // A command's read: it may show a change still on its way. What is on
    // its way is looked at before the copy is taken, so a write refused
    // meanwhile is still seen (and the copy then is the one put back).
    if (detail::reads_watched())
      if (auto path = path_()) detail::note_read(*path);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->memory) return *state_->memory;
    }
    auto path = path_();
    if (!path) return std::unexpected(path.error());
    auto document = lock_file(*path);
    return filled(loaded);
  }

  // Applies change(T&) (false: nothing changed, nothing is written; in
  // place, what it did change stays in memory unwritten) and queues the
  // text; the caller reports the result (result, reply, then).
  template <class Change>
  pending_write change(Change&& change) {
    return apply(std::forward<Change>(change), true);
  }

  // The same, with the write handed over: its failure is logged, the copy
  // keeps the change. on_success() once it is written (a module's own line).
  template <class Change>
  void hand_over_change(Change&& change, std::function<void()> on_success = nullptr) {
    auto written = apply(std::forward<Change>(change), false);
    // Refused before the writer (no folder, no file to read): said here.
    if (written.refused()) hand_over(written);
    if (on_success) written.on_success(std::move(on_success));
  }

  // The next read loads the file again. The writes still pending stay
  // watched: that read may be served one of their texts.
  void forget() {
    std::lock_guard lock(state_->mutex);
    // A text made at the write is the forgotten copy's until it is written.
    if (encode_ && !state_->pending.empty() && state_->memory) state_->unwritten = std::move(state_->memory);
    state_->memory.reset();
    state_->disk.reset();
    state_->kept.reset();
  }

 private:
  struct queued {
    std::uint64_t id;
    std::string file;
    bool reported;
  };
  struct state {
    std::mutex mutex;
    std::optional<T> memory;  // the copy
    std::optional<T> disk;    // the last value that reached the disk, when known
    std::optional<T> unwritten;  // in place: the copy forgotten while its write waits
    // The copy as handed-over changes whose writes failed on their own left
    // it, until a later write reaches the disk: a refused change goes back
    // to this, not past them.
    std::optional<T> kept;
    std::uint64_t kept_id = 0;
    std::vector<queued> pending;
    std::uint64_t next_id = 0;

    // Under the document's lock, on the writer's thread: every write of the
    // file still pending failed with the one that failed.
    void failed(const std::string& file) {
      std::lock_guard lock(mutex);
      bool reported = false;
      std::erase_if(pending, [&](const queued& q) {
        if (q.file != file) return false;
        reported = reported || q.reported;
        return true;
      });
      // Unknown (loaded while writes were pending): read again, from the disk.
      if (reported) {
        memory = kept ? kept : disk;
      } else if (memory) {
        kept = memory;
        kept_id = next_id;
      }
      if (reported || pending.empty()) unwritten.reset();
    }
  };

  // Under the document's lock: the copy is in memory, loaded if it was not.
  std::expected<void, std::string> load_once(bool* loaded) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->memory) return {};
    }
    auto stored = load_();
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::lock_guard lock(state_->mutex);
    // A read after a forget may be served a text still being written.
    if (state_->pending.empty() && !encode_) state_->disk = *stored;
    state_->memory = std::move(*stored);
    state_->unwritten.reset();  // read back from its own text
    if (loaded) *loaded = true;
    return {};
  }

  // Under the document's lock: fn(copy) under the copy's own lock.
  template <class F>
  auto on_copy(bool* loaded, F&& fn) -> std::expected<std::invoke_result_t<F&, T&>, std::string> {
    for (;;) {
      if (auto ready = load_once(loaded); !ready) return std::unexpected(std::move(ready.error()));
      std::lock_guard lock(state_->mutex);
      if (state_->memory) return fn(*state_->memory);  // else forgotten meanwhile
    }
  }

  // Under the document's lock.
  std::expected<T, std::string> filled(bool* loaded) {
    return on_copy(loaded, [](const T& copy) { return copy; });
  }

  // What the write of an in-place document writes: the copy as it is then.
  text_source made_text() const {
    return [s = state_, encode = encode_]() -> std::expected<std::string, std::string> {
      std::lock_guard lock(s->mutex);
      if (s->memory) return encode(*s->memory);
      if (s->unwritten) return encode(*s->unwritten);
      return std::unexpected(std::string("the copy is being read again"));
    };
  }

  // Under the document's lock: the write's id among the pending ones, and
  // its failures watched.
  std::uint64_t watched(const std::filesystem::path& path, bool reported) {
    const std::string file = path.string();
    std::uint64_t id;
    {
      std::lock_guard lock(state_->mutex);
      id = ++state_->next_id;
      state_->pending.push_back({id, file, reported});
    }
    detail::watch_failures(path, state_.get(), [s = state_, file] { s->failed(file); });
    return id;
  }

  static pending_write told(pending_write written, bool reported) {
    if (reported) written.will_report();
    else hand_over(written);
    return written;
  }

  // Under the document's lock.
  template <class Change>
  pending_write apply_in_place(const std::filesystem::path& path, Change& change, bool reported) {
    auto changed = on_copy(nullptr, change);
    if (!changed) return pending_write::failed(std::move(changed.error()));
    if (!*changed) return {};
    auto written = queue_change(path, {check_, std::nullopt, false, made_text()});
    const auto id = watched(path, reported);
    written.on_success([s = state_, id] {
      std::lock_guard lock(s->mutex);
      std::erase_if(s->pending, [&](const queued& q) { return q.id == id; });
      if (s->pending.empty()) s->unwritten.reset();
      if (id > s->kept_id) s->kept.reset();
    });
    return told(std::move(written), reported);
  }

  template <class Change>
  pending_write apply(Change&& change, bool reported) {
    auto path = path_();
    if (!path) return pending_write::failed(path.error());
    auto document = lock_file(*path);
    if (encode_) return apply_in_place(*path, change, reported);
    auto current = filled(nullptr);
    if (!current) return pending_write::failed(std::move(current.error()));
    if (!change(*current)) return {};
    auto written = save_(*current);
    if (written.refused()) {
      // A handed-over change is kept all the same: the next write carries it.
      if (!reported) {
        std::lock_guard lock(state_->mutex);
        state_->memory = *current;
      }
      return written;
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->memory = *current;
    }
    const auto id = watched(*path, reported);
    written.on_success([s = state_, id, value = std::make_shared<const T>(std::move(*current))] {
      std::lock_guard lock(s->mutex);
      std::erase_if(s->pending, [&](const queued& q) { return q.id == id; });
      s->disk = *value;
      if (id > s->kept_id) s->kept.reset();
    });
    return told(std::move(written), reported);
  }

  path_fn path_;
  load_fn load_;
  save_fn save_;
  encode_fn encode_;
  old_file_check check_;
  std::shared_ptr<state> state_ = std::make_shared<state>();
};

}  // namespace corvane::storage
