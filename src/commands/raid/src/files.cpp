// The four raid files in the app-data folder. Every path creates the folder,
// so a first save on a fresh install works for each of them.
#include <algorithm>
#include <type_traits>

#include "commands/raid/raid.hpp"
#include "raid_log.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::raid {
namespace {

// Counts for each list on its own, so the file can hold 100 outgoing and 100 incoming raids. Only
// insert_raid cuts; save_raid_history writes what it is given.
constexpr std::size_t kHistoryLimit = 100;

std::expected<std::filesystem::path, std::string> raid_path(std::string_view name) {
  return storage::app_data_file(name, "Failed to create data directory: {}");
}

// The file's text, nothing when missing or unreadable.
std::optional<std::string> read_quietly(const std::filesystem::path& path) {
  // The outer result says whether the read worked, the inner one whether the file exists. Both end
  // as nothing here; get_auto_raid_config needs the difference and reads the file itself.
  auto text = storage::read_text_file(path);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// Falls back when the folder cannot be made, the file gives no text or the text does not decode.
// The caller cannot tell a fallback from stored values, and a damaged file stays in place until
// the next save.
template <class T>
T load_or(std::string_view name, T fallback) {
  auto path = raid_path(name);
  if (!path) return fallback;
  // add_entry and remove_entry already hold this file's lock when they get here, so the same
  // thread must be able to take it again.
  auto lock = storage::lock_file(*path);
  auto text = read_quietly(*path);
  if (!text) return fallback;
  auto value = records::read_text<T>(*text);
  return value ? std::move(*value) : std::move(fallback);
}

// Encode, then write whole; an old file that does not read is first kept as ".bad".
template <class T>
storage::pending_write save(std::string_view name, const T& value, std::string_view serialize_failure,
                            std::string_view save_failure) {
  auto path = raid_path(name);
  if (!path) return storage::pending_write::failed(path.error());
  // Encoding comes before anything touches the disk, so a value that cannot be encoded leaves the
  // old file as it was.
  auto text = storage::encode_pretty(value);
  if (!text) return storage::pending_write::failed(std::string(serialize_failure) + text.error());
  auto lock = storage::lock_file(*path);
  if constexpr (std::is_same_v<T, RaidHistory>) {
    // Damaged entries are skipped and logged on reading; only a file that is no history at all is set aside.
    storage::set_aside_unreadable(*path, [](std::string_view old) -> std::optional<std::string> {
      // Nothing means the old text reads and may be replaced; a returned text is the reason for
      // setting the file aside.
      auto read = read_raid_history(old);
      if (read) return std::nullopt;
      return std::move(read.error());
    });
  } else {
    storage::set_aside_if_unreadable<T>(*path);
  }
  return storage::write_text_file(*path, *text).prefixed(std::string(save_failure));
}

// Both callers hold the file's lock already. A damaged file reads as an empty history, so the next
// insert starts a new one and save keeps the old file aside.
RaidHistory load_history(const std::filesystem::path& path) {
  auto text = read_quietly(path);
  if (!text) return {};
  auto read = read_raid_history(*text);
  return read ? std::move(read->history) : RaidHistory{};
}

// The one insert of a raid: load, put first, cut to 100, save, under the lock.
storage::pending_write insert_raid(RaidRecord record) {
  auto path = raid_path(kHistoryFile);
  if (!path) return storage::pending_write::failed(path.error());
  // Held from the load to the save: otherwise two raids recorded at once could both start from the
  // same list, and the later save would drop the other's record.
  auto lock = storage::lock_file(*path);
  RaidHistory history = load_history(*path);
  // Any type other than kOutgoing lands in the incoming list; the text itself is not checked here.
  // The list must be picked before the record is moved.
  auto& list = record.raid_type == kOutgoing ? history.outgoing : history.incoming;
  list.insert(list.begin(), std::move(record));
  // The newest record is at the front, so the cut takes the oldest: with 100 stored, the insert
  // makes 101 and the last one goes.
  if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
  return save_raid_history(history);
}

// The id and the time are made here, so the timestamp is the moment of recording and not one given
// by the caller.
RaidRecord make_record(std::string raid_type, std::string user_id, std::string display_name,
                       std::string profile_image_url, std::uint32_t viewer_count) {
  return {records::new_uuid_v4(), std::move(raid_type),  std::move(user_id),   std::move(display_name),
          std::move(profile_image_url), viewer_count, records::rfc3339_now()};
}

// Removes each entry with this id, duplicates included; an id that is not listed changes nothing.
void remove_user(std::vector<RaidStreamerEntry>& list, const std::string& user_id) {
  std::erase_if(list, [&](const RaidStreamerEntry& e) { return e.user_id == user_id; });
}

// Star or exclude: off the other list, onto this one unless already there.
using PrefsReply = storage::after_write<std::expected<RaidPreferences, std::string>>;

// The lists reach the caller only once the write has succeeded; a failed write answers its error
// instead, and `said` is not called.
PrefsReply answer_prefs(storage::pending_write saved, RaidPreferences prefs, std::function<void()> said = nullptr) {
  return saved.reply([prefs = std::move(prefs), said = std::move(said)](const storage::write_result& w)
                         -> std::expected<RaidPreferences, std::string> {
    if (!w) return std::unexpected(w.error());
    if (said) said();
    return prefs;
  });
}

PrefsReply add_entry(RaidStreamerEntry entry, bool starred) {
  auto path = raid_path(kPreferencesFile);
  if (!path) return answer_prefs(storage::pending_write::failed(path.error()), {});
  // The lock spans the read, the change and the save, so two quick clicks cannot overwrite each
  // other's change.
  auto lock = storage::lock_file(*path);
  RaidPreferences prefs = get_raid_preferences();
  auto& target = starred ? prefs.starred : prefs.excluded;
  // Done before the insert so that the user ends up in one list only: starring an excluded channel
  // takes it out of excluded and then adds it to starred.
  remove_user(starred ? prefs.excluded : prefs.starred, entry.user_id);
  bool present = std::any_of(target.begin(), target.end(),
                             [&](const RaidStreamerEntry& e) { return e.user_id == entry.user_id; });
  // An entry already present stays as stored, so starring again does not refresh its name or
  // picture. The save below still runs, since the other list may have changed.
  if (!present) {
    if (starred) raid_log()->info("[Raid] Starred streamer: {}", log::outside(entry.display_name));
    else raid_log()->info("[Raid] Excluded streamer: {}", log::outside(entry.display_name));
    target.push_back(std::move(entry));
  }
  auto saved = save_raid_preferences(prefs);
  return answer_prefs(std::move(saved), std::move(prefs));
}

// An id that is not listed is no error: the lists are saved unchanged and returned.
PrefsReply remove_entry(const std::string& user_id, bool starred) {
  auto path = raid_path(kPreferencesFile);
  if (!path) return answer_prefs(storage::pending_write::failed(path.error()), {});
  auto lock = storage::lock_file(*path);
  RaidPreferences prefs = get_raid_preferences();
  remove_user(starred ? prefs.starred : prefs.excluded, user_id);
  auto saved = save_raid_preferences(prefs);
  // The id is captured as a copy because the log line may run after the caller's string is gone.
  return answer_prefs(std::move(saved), std::move(prefs), [user_id, starred] {
    if (starred) raid_log()->info("[Raid] Unstarred streamer: {}", user_id);
    else raid_log()->info("[Raid] Unexcluded streamer: {}", user_id);
  });
}

}  // namespace

RaidHistory get_raid_history() {
  auto path = raid_path(kHistoryFile);
  if (!path) return {};
  auto lock = storage::lock_file(*path);
  return load_history(*path);
}

storage::pending_write save_raid_history(const RaidHistory& history) {
  return save(kHistoryFile, history, "Failed to serialize raid history: ", "Failed to save raid history: ");
}

Task<bool> record_raid(std::string user_id, std::string display_name, std::string profile_image_url,
                       std::uint32_t viewer_count, std::string raid_type) {
  // raid_type is copied, not moved, because the log line below still needs it.
  auto saving = insert_raid(make_record(raid_type, std::move(user_id), std::move(display_name),
                                        std::move(profile_image_url), viewer_count));
  // insert_raid has returned by now and released its lock, so waiting for the write does not block
  // other users of the file.
  if (auto saved = co_await saving.result(); !saved) co_return std::unexpected(saved.error());
  raid_log()->info("[Raid] Recorded {} raid", raid_type);
  co_return true;
}

// Hands back the pending write without waiting for it; the caller decides whether to wait and what
// to do on failure.
storage::pending_write add_incoming_raid(std::string user_id, std::string display_name, std::string profile_image_url,
                                         std::uint32_t viewer_count) {
  return insert_raid(make_record(std::string(kIncoming), std::move(user_id), std::move(display_name),
                                 std::move(profile_image_url), viewer_count));
}

RaidPreferences get_raid_preferences() { return load_or<RaidPreferences>(kPreferencesFile, {}); }

storage::pending_write save_raid_preferences(const RaidPreferences& preferences) {
  return save(kPreferencesFile, preferences, "Failed to serialize preferences: ", "Failed to save preferences: ");
}

// In these four the flag picks the list: true means starred, false means excluded.
PrefsReply star_streamer(RaidStreamerEntry entry) { return add_entry(std::move(entry), true); }
PrefsReply exclude_streamer(RaidStreamerEntry entry) { return add_entry(std::move(entry), false); }
PrefsReply unstar_streamer(std::string user_id) { return remove_entry(user_id, true); }
PrefsReply unexclude_streamer(std::string user_id) { return remove_entry(user_id, false); }

RaidMatchingPreferences get_matching_preferences() {
  return load_or<RaidMatchingPreferences>(kMatchingFile, default_raid_matching_preferences());
}

storage::after_write<std::expected<void, std::string>> save_matching_prefs(RaidMatchingPreferences prefs) {
  auto saved = save(kMatchingFile, prefs, "Failed to serialize matching preferences: ",
                    "Failed to save matching preferences: ");
  saved.on_success([] { raid_log()->info("[Raid] Saved matching preferences"); });
  return saved.reply();
}

// Only a missing file gives the defaults. One that cannot be read or decoded is an error, which
// get_auto_raid_status passes on to its caller.
std::expected<AutoRaidConfig, std::string> get_auto_raid_config() {
  auto path = raid_path(kAutoRaidFile);
  if (!path) return std::unexpected(path.error());
  auto lock = storage::lock_file(*path);
  auto text = storage::read_text_file(*path);
  if (text && !*text) return default_auto_raid_config();
  if (!text) return std::unexpected(std::string("Failed to load auto-raid config"));
  auto config = records::read_text<AutoRaidConfig>(**text);
  if (!config) return std::unexpected(std::string("Failed to load auto-raid config"));
  auto noting = rules::Reader::noting("the auto-raid settings in " + path->string());
  // The outcome of this check is not consulted, so a stored time that breaks the rule does not
  // make the load fail.
  noting.text(config->schedule_time, rules::time_of_day);
  return *config;
}

storage::after_write<std::expected<void, std::string>> save_auto_raid_config(AutoRaidConfig config) {
  const auto stored = get_auto_raid_config();
  rules::Reader r;
  r.text(config.schedule_time, rules::time_of_day, stored ? &stored->schedule_time : nullptr);
  // The refusal comes before the save, so a refused time leaves the stored file untouched. The
  // scheduler's own switch-off passes through here as well.
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  auto saved = save(kAutoRaidFile, config, "Failed to serialize config: ", "Failed to save config: ");
  saved.on_success([enabled = config.enabled] { raid_log()->info("[Raid] Saved auto-raid config: enabled={}", enabled); });
  return saved.reply();
}

}  // namespace corvane::raid
