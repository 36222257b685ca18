// Settings, counters and history: the values, their first reads and saves.
#include "commands/tts/settings.hpp"

#include <mutex>

#include "commands/tts/testing.hpp"
#include "files.hpp"
#include "rules/rules.hpp"
#include "tts_state.hpp"

namespace corvane::tts {
namespace detail {

Values& values() {
  static auto* v = new Values();  // threads may still use it while the process exits
  return *v;
}

namespace {

// Held by stats_ready during the whole first read, file access included, so a second caller waits
// and then finds the counters loaded. It is taken before the stats lock.
std::mutex& first_read_mutex() {
  static std::mutex m;
  return m;
}

struct Seams {
  std::mutex mutex;
  // Empty means the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};
Seams& seams() {
  static Seams& s = *new Seams();  // never destroyed: tasks outlive static destructors
  return s;
}

// The clock function is copied under the lock and called after it is released, so a clock that
// itself reaches set_tts_clock cannot deadlock. A time before the epoch gives 0, because a
// negative count such as -5 would wrap to a huge unsigned number.
std::uint64_t now_seconds() {
  std::function<std::chrono::system_clock::time_point()> now;
  {
    std::lock_guard lock(seams().mutex);
    now = seams().now;
  }
  const auto t = now ? now() : std::chrono::system_clock::now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Counters read back from the file: the queue is not stored, so nothing
// stored can still be pending.
TTSStats as_restored(TTSStats stored) {
  stored.pending_count = 0;
  return stored;
}

// Adopts `stored` when the counters still show nothing done; true when read.
bool read_stats_while_zero() {
  // The file is read before the stats lock is taken; the counters are therefore tested inside the
  // lock, where a count made during the read is seen and kept.
  auto stored = read_stored<TTSStats>(kStatsFile, "TTSStats");
  if (!stored) return false;
  (void)values().stats.with([&](StatsCell& c) {
    if (c.stats.total_redemptions == 0 && c.stats.completed_count == 0) c.stats = as_restored(*stored);
  });
  // True says that the file was read, even when the counters had moved on and its values were not
  // adopted.
  return true;
}

// Loaded from the file when the history is empty (read outside the lock).
std::optional<std::vector<TTSHistoryEntry>> history_to_adopt() {
  // A failed lock counts like a filled history: nothing is read from the file.
  auto empty = values().history.with([](std::vector<TTSHistoryEntry>& h) { return h.empty(); });
  if (!empty || !*empty) return std::nullopt;
  return read_stored_history();
}

void adopt(std::vector<TTSHistoryEntry>& history, std::optional<std::vector<TTSHistoryEntry>>& stored) {
  // The history is tested again here because another thread may have added entries between the
  // file read and this lock; those entries win over the stored ones.
  if (history.empty() && stored && !stored->empty()) history = std::move(*stored);
  stored.reset();
}

void add_completion(std::vector<TTSHistoryEntry>& history, const TTSRedemption& item) {
  // A repeated id keeps its first entry, with its original time and place in the list.
  const bool known =
      std::any_of(history.begin(), history.end(), [&](const TTSHistoryEntry& e) { return e.id == item.id; });
  if (known) return;
  // New entries go to the front, so the resize below cuts off the oldest ones.
  history.insert(history.begin(),
                 TTSHistoryEntry{item.id, item.user_name, item.text, item.reward_title, item.cost, now_seconds()});
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

// Completes a save prepared under a value lock, and is called once that lock is released. An empty
// `write`, left by a failed prepare, does nothing. A failed save is only logged.
void finish(std::optional<FileWrite>& write) {
  if (write) {
    // Copied first, since the next statement moves the write away while the error callback still
    // needs the tag.
    auto tag = write->tag;
    storage::hand_over(finish_write(std::move(*write)),
                       [tag = std::move(tag)](const std::string& error) { log_failed_save(tag, error); });
  }
  write.reset();
}

}  // namespace

// Checks the four numeric settings against their rules; the other fields pass through untouched.
// Loading calls it with a noting reader and no stored values, saving with a plain reader whose
// refusal ends the save.
void read_settings(rules::Reader& r, TTSSettings& s, const TTSSettings* stored) {
  r.number(s.voice_rate, rules::fraction, stored ? &stored->voice_rate : nullptr)
      .number(s.voice_pitch, rules::voice_pitch, stored ? &stored->voice_pitch : nullptr)
      .number(s.volume, rules::fraction, stored ? &stored->volume : nullptr)
      .number(s.max_queue_length, rules::speech_queue_length, stored ? &stored->max_queue_length : nullptr);
}

storage::kept_document<TTSSettings>& settings_document() {
  static auto* k = new storage::kept_document<TTSSettings>(  // used while the process exits
      [] { return tts_file(kSettingsFile); },
      []() -> std::expected<TTSSettings, std::string> {
        // A file that does not read is said once and gives the defaults until a save.
        auto stored = read_stored<TTSSettings>(kSettingsFile, "TTSSettings");
        if (!stored) return default_tts_settings();
        if (auto path = tts_file(kSettingsFile)) {
          auto noting = rules::Reader::noting("the text-to-speech settings in " + path->string());
          read_settings(noting, *stored, nullptr);
        }
        return *stored;
      },
      [](const TTSSettings& settings) {
        auto path = tts_file(kSettingsFile);
        // A missing data directory becomes a failed write, so the caller of the save hears of it
        // like any other write error.
        if (!path) return storage::pending_write::failed(std::move(path.error()));
        return write_settings(*path, settings);
      });
  return *k;
}

TTSSettings current_settings() {
  auto settings = settings_document().read();
  if (settings) return std::move(*settings);
  log()->error("[TTSSettings] Failed to get data dir: {}", settings.error());
  return default_tts_settings();
}

// The stats lock is dropped during the file read, so counts can change meanwhile and are merged
// afterwards: 10 stored completions plus 1 counted during the read give 11. The pending count is
// the one in memory, as the stored one is set to 0 first.
bool stats_ready() {
  auto& v = values();
  std::lock_guard first(first_read_mutex());
  auto loaded = v.stats.with([](StatsCell& c) { return c.loaded; });
  if (!loaded || *loaded) return false;
  auto stored = read_stored<TTSStats>(kStatsFile, "TTSStats");
  (void)v.stats.with([&](StatsCell& c) {
    // tts_reset_stats sets `loaded` without taking the first-read mutex. Without this second test,
    // a reset during the file read would be undone by the old counts.
    if (c.loaded) return;
    // Changes made meanwhile add to the stored counts instead of replacing them.
    if (stored) {
      auto s = as_restored(*stored);
      s.total_redemptions += c.stats.total_redemptions;
      s.pending_count += c.stats.pending_count;
      s.completed_count += c.stats.completed_count;
      s.total_points_spent += c.stats.total_points_spent;
      c.stats = s;
    }
    // Set even when the file did not read, so the first read is attempted once.
    c.loaded = true;
  });
  return true;
}

// Both files are read before the locks. The history lock is then taken inside the stats lock, both
// writes are prepared there, and they are finished after both locks are released.
std::expected<void, std::string> count_completion(const TTSRedemption& item) {
  stats_ready();
  const auto stats_path = tts_file(kStatsFile);
  const auto history_path = tts_file(kHistoryFile);
  auto stored = history_to_adopt();
  std::optional<FileWrite> stats_write, history_write;
  auto counted = values().stats.with([&](StatsCell& c) -> std::expected<void, std::string> {
    // Stops at zero, as an item can be counted here without a pending count in memory.
    if (c.stats.pending_count > 0) --c.stats.pending_count;
    ++c.stats.completed_count;
    if (auto w = prepare_stats_write(stats_path, c.stats)) stats_write = std::move(*w);
    auto recorded = values().history.with([&](std::vector<TTSHistoryEntry>& history) {
      // Adopting comes before adding: otherwise the new entry would make the history non-empty,
      // and the save would replace the stored list with that single entry.
      adopt(history, stored);
      add_completion(history, item);
      // Written also when the id was known: the file then matches memory again.
      if (auto w = prepare_history_write(history_path, history)) history_write = std::move(*w);
    });
    // The counters have already changed at this point, and their prepared write is still finished
    // below.
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return {};
  });
  finish(stats_write);
  finish(history_write);
  // Two results are nested: the outer one tells whether the stats lock worked, the inner one
  // whether the history was recorded.
  if (!counted) return std::unexpected(std::move(counted.error()));
  return *counted;
}

std::expected<void, std::string> count_failed_speak() {
  stats_ready();
  const auto path = tts_file(kStatsFile);
  std::optional<FileWrite> write;
  auto counted = values().stats.with([&](StatsCell& c) {
    if (c.stats.pending_count > 0) --c.stats.pending_count;
    if (auto w = prepare_stats_write(path, c.stats)) write = std::move(*w);
  });
  finish(write);
  return counted;
}

}  // namespace detail

using detail::log;
using detail::values;

std::expected<TTSSettings, std::string> tts_get_settings() { return detail::current_settings(); }

storage::after_write<std::expected<void, std::string>> tts_save_settings(TTSSettings settings) {
  const auto stored = detail::settings_document().read();
  rules::Reader r;
  detail::read_settings(r, settings, stored ? &*stored : nullptr);
  // A refused value ends the call before the document is touched, so memory and file keep the
  // former settings.
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  auto written = detail::settings_document().change([&](TTSSettings& s) {
    s = std::move(settings);
    return true;
  });
  // The reply is made from the outcome of the write, so success is reported only once the write
  // result is known.
  return written.reply([](const storage::write_result& w) -> std::expected<void, std::string> {
    if (!w) {
      detail::log_failed_save("TTSSettings", w.error());
      return std::unexpected("Failed to save TTS settings: " + w.error());
    }
    log()->info("TTS settings saved");
    return {};
  });
}

std::expected<TTSStats, std::string> tts_get_stats() {
  // Must run before the counters are tested, or a first call would judge them before the file was
  // read.
  const bool just_read = detail::stats_ready();
  auto nothing_done = values().stats.with([](detail::StatsCell& c) {
    return c.stats.total_redemptions == 0 && c.stats.completed_count == 0;
  });
  if (!nothing_done) return std::unexpected(std::move(nothing_done.error()));
  // While the counters show nothing done, each later call reads the file again and takes its
  // counts; the read is skipped when stats_ready has just done it.
  if (*nothing_done && !just_read) detail::read_stats_while_zero();
  return values().stats.with([](detail::StatsCell& c) { return c.stats; });
}

std::expected<void, std::string> tts_reset_stats() {
  const auto path = detail::tts_file(detail::kStatsFile);
  std::optional<detail::FileWrite> write;
  auto reset = values().stats.with([&](detail::StatsCell& c) {
    c.stats = {};
    // Marks the counters as read, so a later stats_ready does not bring the old file's counts
    // back.
    c.loaded = true;
    if (auto w = detail::prepare_stats_write(path, c.stats)) write = std::move(*w);
  });
  if (!reset) return reset;
  detail::finish(write);
  log()->info("TTS stats reset");
  return {};
}

// Returns a copy made under the lock. Stored entries are adopted in memory only; nothing is
// written.
std::expected<std::vector<TTSHistoryEntry>, std::string> tts_get_history() {
  auto stored = detail::history_to_adopt();
  return values().history.with([&](std::vector<TTSHistoryEntry>& history) {
    detail::adopt(history, stored);
    return history;
  });
}

namespace testing {

// An empty function brings the system clock back.
void set_tts_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(detail::seams().mutex);
  detail::seams().now = std::move(now);
}

}  // namespace testing

}  // namespace corvane::tts
