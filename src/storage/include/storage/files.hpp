#pragma once
// Reading and writing whole JSON files. Every write and removal passes the
// one writer (storage/writer.hpp), which changes files only through the
// platform's file steps (fw/platform/files.hpp), each durable once it
// answers; a read sees every write queued before it; a read-modify-write
// holds the file's lock. Only storage links those steps: a feature cannot
// write a stored file past the writer.
#include <cstddef>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/codec.hpp"
#include "storage/writer.hpp"

namespace corvane::storage {

// One lock per file path for the whole process: the document's one lock,
// under which a change of the document (and of any in-memory copy of it)
// and the queueing of its new text are one step (storage/writer.hpp). The
// writer takes it too when a write of the file fails, to put kept copies
// back before any later change (storage/kept.hpp). Re-entrant, so helpers
// that lock may run under a caller's lock. Never held while waiting for a
// write.
class file_lock {
 public:
  file_lock() = default;
  explicit file_lock(std::recursive_mutex& mutex);
  file_lock(file_lock&& other) noexcept;
  file_lock& operator=(file_lock&& other) noexcept;
  ~file_lock();
  bool owns_lock() const { return mutex_ != nullptr; }
  void unlock();

 private:
  std::recursive_mutex* mutex_ = nullptr;
};
[[nodiscard]] file_lock lock_file(const std::filesystem::path& path);

// Nothing when the file is not there; the system's error text otherwise. The
// newest text queued for the file when one is. A stored file that is not a
// regular file (a FIFO, a device) or is larger than kMaxStoredFileBytes is
// refused with an error, never waited on or read whole.
inline constexpr std::size_t kMaxStoredFileBytes = 64u << 20;
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path);
// Whether the file is there, or will be once the queued writes are done.
bool file_exists(const std::filesystem::path& path);
// Replaces the file whole, atomically, through the writer: report or hand
// over the result (storage/writer.hpp).
pending_write write_text_file(const std::filesystem::path& path, std::string_view text);
// Removes the file (none there is no failure), through the writer.
pending_write remove_file(const std::filesystem::path& path);

// fn(path) under the file's lock, for a path that may have failed to resolve.
template <class F>
auto with_file_lock(const std::expected<std::filesystem::path, std::string>& path, F&& fn) -> decltype(fn(*path)) {
  if constexpr (std::is_same_v<decltype(fn(*path)), pending_write>) {
    if (!path) return pending_write::failed(path.error());
  } else {
    if (!path) return std::unexpected(path.error());
  }
  auto lock = lock_file(*path);
  return fn(*path);
}

struct load_failure {
  enum { read, parse } kind;
  std::string message;  // the system's or the decoder's text

  // "Failed to read <what>: ..." or "Failed to parse <what>: ...".
  std::string text(std::string_view what) const {
    return std::string(kind == read ? "Failed to read " : "Failed to parse ") + std::string(what) + ": " + message;
  }
};

// Nothing when the file is not there.
namespace detail {
// read_text_file without telling the tests' read hook, and the telling.
std::expected<std::optional<std::string>, std::string> read_text_unseen(const std::filesystem::path& path);
void tell_read(const std::filesystem::path& path);
}  // namespace detail

template <class T>
std::expected<std::optional<T>, load_failure> load_json_file(const std::filesystem::path& path) {
  auto text = [&] {
    auto lock = lock_file(path);
    return detail::read_text_unseen(path);
  }();
  // Told once the read's own lock is let go, so a change that keeps no lock
  // of its own from its read to its write can be caught in between.
  detail::tell_read(path);
  if (!text) return std::unexpected(load_failure{load_failure::read, std::move(text.error())});
  if (!*text) return std::optional<T>{};
  auto value = records::read_text<T>(**text);
  if (!value) return std::unexpected(load_failure{load_failure::parse, std::move(value.error())});
  return std::optional<T>(std::move(*value));
}

// Pretty text, or the reason it cannot be written (a non-finite number).
template <class T>
std::expected<std::string, std::string> encode_pretty(const T& value) {
  try {
    return records::write_pretty(value);
  } catch (const records::encode_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Renames a file that exists but does not read as `check` accepts to
// "<name>.bad" (replacing an older one) and logs it, so a save never
// silently destroys data that could not be read. Queued on the writer, so it
// looks at the file the writes queued before it leave.
void set_aside_unreadable(const std::filesystem::path& path,
                          const std::function<std::optional<std::string>(std::string_view)>& check);

template <class T>
std::optional<std::string> unreadable_as(std::string_view text) {
  auto value = records::read_text<T>(text);
  if (value) return std::nullopt;
  return std::move(value.error());
}

template <class T>
void set_aside_if_unreadable(const std::filesystem::path& path) {
  set_aside_unreadable(path, &unreadable_as<T>);
}

// Writes `value` as pretty JSON, first setting an unreadable old file aside.
// A value that cannot be encoded fails at once, before the writer.
template <class T>
pending_write save_json_file(const std::filesystem::path& path, const T& value) {
  auto text = encode_pretty(value);
  if (!text) return pending_write::failed(std::move(text.error()));
  return queue_change(path, {&unreadable_as<T>, std::move(*text), false});
}

void log_unreadable(const std::filesystem::path& path, const std::string& reason);

namespace testing {
// Called on the writer's thread with the path before every write or removal:
// a test holds it there to play a slow disk, or answers a failure text to play
// a full one (the file is then left as it was). nullptr removes it.
using write_hook = std::function<std::optional<std::string>(const std::filesystem::path&)>;
void set_write_hook(write_hook hook);
// Called on the reading thread after each read of a stored file: a test holds
// a change there, between its read and its write (support/concurrent_changes.hpp).
using read_hook = std::function<void(const std::filesystem::path&)>;
void set_read_hook(read_hook hook);
// How many times lock_file found a file's lock held by another thread and waited.
std::uint64_t lock_waits();
}  // namespace testing

// What a load does with a file that is there but does not read.
enum class if_unreadable {
  log,        // says so; the file stays until the next save sets it aside
  set_aside,  // renames it to "<name>.bad" (logged) at once, so no save can destroy it
  quiet,      // nothing; the next save sets it aside
};

// The stored record, or `fallback` when the file is missing or cannot be read.
template <class T>
T load_json_file_or(const std::filesystem::path& path, T fallback, if_unreadable then = if_unreadable::log) {
  auto loaded = load_json_file<T>(path);
  if (!loaded) {
    if (then == if_unreadable::log) log_unreadable(path, loaded.error().message);
    if (then == if_unreadable::set_aside) set_aside_if_unreadable<T>(path);
    return fallback;
  }
  return *loaded ? std::move(**loaded) : std::move(fallback);
}

}  // namespace corvane::storage
