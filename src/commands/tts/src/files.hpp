#pragma once
// The module's three files: read outside every value lock, written after the
// value's lock is let go but under the file's own lock, taken before (the
// settings' kept document takes it for its file).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/tts/records.hpp"
#include "storage/files.hpp"

namespace corvane::tts::detail {

inline constexpr const char* kSettingsFile = "tts_settings.json";
inline constexpr const char* kStatsFile = "tts_stats.json";
inline constexpr const char* kHistoryFile = "tts_history.json";

// "<app data>/corvane/<name>", the folder created when missing.
std::expected<std::filesystem::path, std::string> tts_file(std::string_view name);

// The stored record; nothing when the file is missing or does not read (logged
// under `tag`, e.g. "[TTSSettings] Failed to parse: ...").
template <class T>
std::optional<T> read_stored(std::string_view name, std::string_view tag);

std::optional<std::vector<TTSHistoryEntry>> read_stored_history();

// A write whose text is ready and whose file is locked.
struct FileWrite {
  std::filesystem::path path;
  std::string text;
  storage::file_lock lock;
  std::function<std::optional<std::string>(std::string_view)> readable;  // a reason when the old file is not
  std::string tag;
  std::string saved_line;  // logged at info level after a good write, when set
};

// Made while the value's lock is held; a failure is logged and answered.
std::expected<FileWrite, std::string> prepare_stats_write(const std::expected<std::filesystem::path, std::string>& path,
                                                          const TTSStats& value);
std::expected<FileWrite, std::string> prepare_history_write(
    const std::expected<std::filesystem::path, std::string>& path, const std::vector<TTSHistoryEntry>& value);

// Sets an old file that does not read aside as ".bad", then queues the new
// text (still under the file's lock, which `write` holds).
storage::pending_write finish_write(FileWrite write);
// The settings' text queued the same way, under the file's lock the caller
// (the settings' kept document) holds.
storage::pending_write write_settings(const std::filesystem::path& path, const TTSSettings& value);
// "[<tag>] Failed to save: <error>".
void log_failed_save(const std::string& tag, const std::string& error);

}  // namespace corvane::tts::detail
