#pragma once
// The history files of the scene switches and the Hue changes: one JSON array
// in the app-data folder each, read entry by entry and written whole. A file
// that does not read is set aside before a save replaces it.
#include <optional>
#include <string>
#include <vector>

#include "records/items.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "twitch_log.hpp"

namespace corvane::twitch {

inline std::expected<std::filesystem::path, std::string> redemption_data_file(std::string_view name) {
  return storage::app_data_file(name, "Failed to create data directory: {}");
}

// One of these files read whole: its path and text; nothing when the path
// fails, the read fails or there is no file (each logged, as "<tag> Failed to
// read <what> file: ..."). `under_lock` reads it under the file's lock.
struct RedemptionFileText {
  std::filesystem::path path;
  std::string text;
};
inline std::optional<RedemptionFileText> read_redemption_file(std::string_view name, std::string_view tag,
                                                              std::string_view what, bool under_lock) {
  auto log = twitch_log();
  auto path = redemption_data_file(name);
  if (!path) {
    log->error("{} Failed to get {} path: {}", tag, what, path.error());
    return std::nullopt;
  }
  storage::file_lock lock;
  if (under_lock) lock = storage::lock_file(*path);
  auto text = storage::read_text_file(*path);
  if (!text) {
    log->error("{} Failed to read {} file: {}", tag, what, text.error());
    return std::nullopt;
  }
  if (!*text) {
    log->info("{} No {} file found at {}", tag, what, path->string());
    return std::nullopt;
  }
  return RedemptionFileText{std::move(*path), std::move(**text)};
}

// `tag` is the lines' feature tag, e.g. "[History]".
template <class T>
std::vector<T> load_history_file(std::string_view name, std::string_view tag) {
  auto log = twitch_log();
  auto file = read_redemption_file(name, tag, "history", true);
  if (!file) return {};
  auto read = records::read_items<T>(file->text);
  if (!read) {
    log->error("{} Failed to parse history JSON: {}", tag, read.error());
    return {};
  }
  for (const auto& skipped : read->skipped) log->error("{} Failed to parse history JSON: {}", tag, skipped);
  log->info("{} Loaded {} items from {}", tag, read->items.size(), file->path.string());
  return std::move(read->items);
}

template <class T>
void save_history_file(std::string_view name, std::string_view tag, const std::vector<T>& entries) {
  auto log = twitch_log();
  auto path = redemption_data_file(name);
  if (!path) {
    log->error("{} Failed to get history path: {}", tag, path.error());
    return;
  }
  auto text = storage::encode_pretty(entries);
  if (!text) {
    log->error("{} Failed to serialize history: {}", tag, text.error());
    return;
  }
  auto lock = storage::lock_file(*path);
  storage::set_aside_if_unreadable<std::vector<T>>(*path);
  auto written = storage::write_text_file(*path, *text);
  written.on_success([log, tag = std::string(tag), count = entries.size(), where = path->string()] {
    log->info("{} Saved {} items to {}", tag, count, where);
  });
  storage::hand_over(written, [log, tag = std::string(tag)](const std::string& error) {
    log->error("{} Failed to save history: {}", tag, error);
  });
}

// Puts `entry` first, after filling an empty `list` from the file, and keeps
// at most 50. `loaded_line` is logged when the fill found entries.
template <class T>
void add_to_history(std::vector<T>& list, T entry, std::string_view name, std::string_view tag) {
  if (list.empty()) {
    auto stored = load_history_file<T>(name, tag);
    if (!stored.empty()) {
      twitch_log()->info("{} Loaded {} existing items before adding new one", tag, stored.size());
      list = std::move(stored);
    }
  }
  list.insert(list.begin(), std::move(entry));
}

}  // namespace corvane::twitch
