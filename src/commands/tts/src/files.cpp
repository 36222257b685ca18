/*
 * Reads and writes the settings, counters and history files. Reading gives nothing for a missing
 * or undecodable file, so the caller carries on with what it has. Writing counters or history
 * takes two steps: a prepare function encodes the value and locks the file while the value's lock
 * is still held, then finish_write does the disk work after that lock is let go. Settings skip the
 * first step because their caller already holds the file's lock. Both ways meet in write_over,
 * which keeps an undecodable old file aside before replacing it.
 */
#include "files.hpp"

#include "storage/folders.hpp"
#include "tts_state.hpp"

namespace corvane::tts::detail {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> tts_file(std::string_view name) {
  return storage::app_data_file(name, "Failed to create data directory: {}");
}

namespace {

// Only a text that is not an array costs the history; damaged entries are skipped.
std::optional<std::string> unreadable_history(std::string_view text) {
  auto list = read_tts_history(text);
  if (list) return std::nullopt;
  return std::move(list.error());
}

// The path comes in as an expected, so a failed lookup is logged and answered here for both
// callers. Encoding comes before locking: a value that cannot be encoded never touches the file or
// its lock.
template <class T>
std::expected<FileWrite, std::string> prepare_write(const std::expected<fs::path, std::string>& path, const T& value,
                                                    std::string_view tag,
                                                    std::optional<std::string> (*readable)(std::string_view),
                                                    std::string saved_line = {}) {
  if (!path) {
    log()->error("[{}] Failed to get data dir: {}", tag, path.error());
    return std::unexpected(path.error());
  }
  auto text = storage::encode_pretty(value);
  if (!text) {
    log()->error("[{}] Failed to serialize: {}", tag, text.error());
    return std::unexpected(std::move(text.error()));
  }
  // The file's lock is taken here and travels inside the result. As the value's lock is still held
  // at this point, a later change cannot get its text to the file ahead of this one.
  return FileWrite{*path, std::move(*text), storage::lock_file(*path), readable, std::string(tag),
                   std::move(saved_line)};
}

}  // namespace

template <class T>
std::optional<T> read_stored(std::string_view name, std::string_view tag) {
  auto path = tts_file(name);
  if (!path) {
    log()->error("[{}] Failed to get data dir: {}", tag, path.error());
    return std::nullopt;
  }
  auto loaded = storage::load_json_file<T>(*path);
  if (!loaded) {
    log()->error("[{}] Failed to {}: {}", tag, loaded.error().kind == storage::load_failure::read ? "read" : "parse",
                 log::outside(loaded.error().message));
    return std::nullopt;
  }
  // The outer result is the failure, the inner one the record: a missing file gives an empty inner
  // value and is passed on without a log line.
  if (*loaded) log()->info("[{}] Loaded from disk", tag);
  return std::move(*loaded);
}
// The template's body lives in this source file, so each record type read from elsewhere needs its
// own instantiation here, or the program does not link.
template std::optional<TTSSettings> read_stored<TTSSettings>(std::string_view, std::string_view);
template std::optional<TTSStats> read_stored<TTSStats>(std::string_view, std::string_view);

std::optional<std::vector<TTSHistoryEntry>> read_stored_history() {
  auto path = tts_file(kHistoryFile);
  if (!path) {
    log()->error("[TTSHistory] Failed to get data dir: {}", path.error());
    return std::nullopt;
  }
  std::expected<std::optional<std::string>, std::string> text;
  {
    // The file's lock covers only the read; decoding and logging work on the copied text.
    auto lock = storage::lock_file(*path);
    text = storage::read_text_file(*path);
  }
  if (!text) {
    log()->error("[TTSHistory] Failed to read: {}", text.error());
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  auto list = read_tts_history(**text);
  if (!list) {
    log()->error("[TTSHistory] Failed to parse: {}", list.error());
    return std::nullopt;
  }
  for (const auto& skipped : list->skipped) log()->error("[TTSHistory] Skipped a damaged entry: {}", skipped);
  // Counts only the kept entries: a file of five with one damaged logs one skipped entry and then
  // 4 items.
  log()->info("[TTSHistory] Loaded {} items", list->items.size());
  return std::move(list->items);
}

std::expected<FileWrite, std::string> prepare_stats_write(const std::expected<fs::path, std::string>& path,
                                                          const TTSStats& value) {
  return prepare_write(path, value, "TTSStats", storage::unreadable_as<TTSStats>);
}
std::expected<FileWrite, std::string> prepare_history_write(const std::expected<fs::path, std::string>& path,
                                                            const std::vector<TTSHistoryEntry>& value) {
  return prepare_write(path, value, "TTSHistory", unreadable_history,
                       fmt::format("[TTSHistory] Saved {} items", value.size()));
}

namespace {

// Under the file's lock. Only a file that reads but does not decode is kept
// aside; one that cannot be read at all (a folder in its place) makes the
// write fail below.
storage::pending_write write_over(const fs::path& path, std::string_view text,
                                  const std::function<std::optional<std::string>(std::string_view)>& readable,
                                  std::string saved_line) {
  auto old = storage::read_text_file(path);
  // Despite its name, readable answers a reason when the text does not decode, so a value here
  // means a damaged file. This must come before the write, which replaces the old content. A
  // missing file has nothing to keep.
  if (old && *old && readable(**old)) storage::set_aside_unreadable(path, readable);
  auto written = storage::write_text_file(path, text);
  // Logged only once the write has succeeded. Counter writes pass no line and so stay silent.
  if (!saved_line.empty()) written.on_success([line = std::move(saved_line)] { log()->info("{}", line); });
  return written;
}

}  // namespace

storage::pending_write finish_write(FileWrite write) {
  return write_over(write.path, write.text, write.readable, std::move(write.saved_line));
}

storage::pending_write write_settings(const fs::path& path, const TTSSettings& value) {
  auto text = storage::encode_pretty(value);
  // An encoding failure, such as a volume that is not a finite number, becomes a failed write, so
  // the caller handles one kind of result and the old file stays as it was.
  if (!text) return storage::pending_write::failed(std::move(text.error()));
  return write_over(path, *text, storage::unreadable_as<TTSSettings>, "[TTSSettings] Saved to disk");
}

void log_failed_save(const std::string& tag, const std::string& error) {
  log()->error("[{}] Failed to save: {}", tag, error);
}

}  // namespace corvane::tts::detail
