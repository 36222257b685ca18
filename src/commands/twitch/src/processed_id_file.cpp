/*
 * Moves processed redemption ids between a set in memory and its JSON file. The public methods
 * take writer_ before touching the file, and read_locked counts on it being held, so loads and
 * queued writes keep one order. Failures are logged instead of returned: a bad read gives an empty
 * list.
 */
#include "processed_id_file.hpp"

#include "history_files.hpp"
#include "log/log.hpp"
#include "records/items.hpp"
#include "storage/writer.hpp"
#include "twitch_log.hpp"

namespace corvane::twitch {

std::vector<std::string> ProcessedIdFile::read_locked() {
  auto log = twitch_log();
  auto file = read_redemption_file(name_, tag_, "processed redemptions", false);
  if (!file) return {};
  auto ids = records::read_text<std::vector<std::string>>(file->text);
  if (!ids) {
    log->error("{} Failed to parse processed redemptions JSON: {}", tag_, ids.error());
    return {};
  }
  log->info("{} Loaded {} processed redemption IDs from {}", tag_, ids->size(), file->path.string());
  return std::move(*ids);
}

std::vector<std::string> ProcessedIdFile::read() {
  std::lock_guard writer(writer_);
  return read_locked();
}

void ProcessedIdFile::save(const ProcessedIds& set) {
  auto log = twitch_log();
  // The copy is taken in the writer's turn: a later write never carries an
  // older copy than one queued before it.
  std::lock_guard writer(writer_);
  auto ids = set.ids();
  // The newest ids are the ones a poll may meet again.
  if (ids.size() > kProcessedFileLimit) ids.erase(ids.begin(), ids.end() - kProcessedFileLimit);
  auto path = redemption_data_file(name_);
  if (!path) {
    log->error("{} Failed to get processed redemptions path: {}", tag_, path.error());
    return;
  }
  auto written = storage::write_text_file(*path, records::write_compact(ids));
  // Captures copies and not this, so the callback does not depend on the object still existing.
  written.on_success([log, tag = tag_, count = ids.size(), where = path->string()] {
    CORVANE_LOG_DEBUG(log, "{} Saved {} processed redemption IDs to {}", tag, count, where);
  });
  storage::hand_over(written, [log, tag = tag_](const std::string& error) {
    log->error("{} Failed to write processed redemptions file: {}", tag, error);
  });
}

bool ProcessedIdFile::fill(ProcessedIds& set) {
  if (set.size() != 0) return false;
  std::lock_guard writer(writer_);
  // Tested again because another fill may have finished while this one waited for the lock.
  if (set.size() != 0) return false;
  auto ids = read_locked();
  for (const auto& id : ids) set.insert(id);
  return !ids.empty();
}

}  // namespace corvane::twitch
