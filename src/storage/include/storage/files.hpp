#pragma once
// Reading and writing whole JSON files. Every write and removal passes the
// one writer (storage/writer.hpp), which writes through
// fw::platform::write_file_atomic; a read sees every write queued before it;
// a read-modify-write holds the file's lock.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/codec.hpp"
#include "storage/writer.hpp"

namespace corvane::storage {

// One lock per file path for the whole process; re-entrant, so helpers that
// lock may run under a caller's lock. A thread that waits for its write gives
// up every file lock it holds first, for good: the write is queued in order
// by then, and a road that reads or changes the file meanwhile must not wait
// for the disk.
class file_lock {
 public:
  file_lock() = default;
  explicit file_lock(std::recursive_mutex& mutex);
  file_lock(file_lock&& other) noexcept;
  file_lock& operator=(file_lock&& other) noexcept;
  ~file_lock();
  bool owns_lock() const { return mutex_ != nullptr; }
  void unlock();
  // Every file lock the calling thread holds, unlocked (storage/writer).
  static void give_up_all_held();

 private:
  std::recursive_mutex* mutex_ = nullptr;
};
[[nodiscard]] file_lock lock_file(const std::filesystem::path& path);

// Nothing when the file is not there; the system's error text otherwise. The
// newest text queued for the file when one is.
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path);
// Whether the file is there, or will be once the queued writes are done.
bool file_exists(const std::filesystem::path& path);
// Replaces the file whole, atomically, through the writer (see queue_change
// for when the call answers the write's result).
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text);
// Removes the file (none there is no failure), through the writer.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// fn(path) under the file's lock, for a path that may have failed to resolve.
template <class F>
auto with_file_lock(const std::expected<std::filesystem::path, std::string>& path, F&& fn) -> decltype(fn(*path)) {
  if (!path) return std::unexpected(path.error());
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
template <class T>
std::expected<std::optional<T>, load_failure> load_json_file(const std::filesystem::path& path) {
  auto lock = lock_file(path);
  auto text = read_text_file(path);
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
template <class T>
std::expected<void, std::string> save_json_file(const std::filesystem::path& path, const T& value) {
  auto text = encode_pretty(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return queue_change(path, {&unreadable_as<T>, std::move(*text), false});
}

void log_unreadable(const std::filesystem::path& path, const std::string& reason);

namespace testing {
// Called on the writer's thread with the path before every write or removal:
// a test holds it there to play a slow disk, or answers a failure text to play
// a full one (the file is then left as it was). nullptr removes it.
using write_hook = std::function<std::optional<std::string>(const std::filesystem::path&)>;
void set_write_hook(write_hook hook);
}  // namespace testing

// The stored record, or `fallback` when the file is missing or cannot be
// read (which is logged; the file stays until the next save sets it aside).
template <class T>
T load_json_file_or(const std::filesystem::path& path, T fallback) {
  auto loaded = load_json_file<T>(path);
  if (!loaded) {
    log_unreadable(path, loaded.error().message);
    return fallback;
  }
  return *loaded ? std::move(**loaded) : std::move(fallback);
}

}  // namespace corvane::storage
