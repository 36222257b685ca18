// The queue: one process-wide value loaded once from watch_queue.json. Each
// change is encoded under the value's lock, which hands over to the file's
// lock, so the write happens outside the value's lock and saves land in the
// order of the changes.
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "commands/watch_together/watch_together.hpp"
#include "records/uuid.hpp"
#include "rules/rules.hpp"
#include "state/locked.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "watch_parts.hpp"

namespace corvane::watch_together {
namespace fs = std::filesystem;
namespace {

// Holds the video list with its playback state and settings, and answers the commands on them.
// Commands that alter the queue go through change(), which loads the file if needed, runs a
// function on the queue and then commits the save; queries go through read(), which writes
// nothing. Both wrap the function's answer in an expected for the lock's own failure, and
// flatten() merges the two layers when the function can refuse as well. load_mutex serialises
// loading, and `loaded` lets later calls skip it.
struct Store {
  state::Locked<VideoQueue> queue;
  std::mutex load_mutex;
  std::atomic<bool> loaded{false};
};
Store& store() {
  static Store& s = *new Store();  // never destroyed: tasks outlive static destructors
  return s;
}

fs::path queue_path() { return storage::data_folder_path() / "watch_queue.json"; }

// The settings' values through their rules, as saved or as loaded (Reader::noting).
void read_settings(rules::Reader& r, WatchSettings& s, const WatchSettings* stored) {
  // `stored` is null while loading and points at the current settings on a save, so each rule can
  // be given the value already held.
  r.trigger(s.trigger_command, rules::watch_trigger, "watch", stored ? &stored->trigger_command : nullptr)
      .text(s.mic_source_name, rules::obs_name, stored ? &stored->mic_source_name : nullptr)
      .text(s.audio_source_name, rules::obs_name, stored ? &stored->audio_source_name : nullptr)
      .number(s.ptt_duck_volume, rules::percent, stored ? &stored->ptt_duck_volume : nullptr);
}

void ensure_loaded() {
  auto& s = store();
  if (s.loaded.load(std::memory_order_acquire)) return;
  std::lock_guard lock(s.load_mutex);
  // Another thread may have finished loading while this one waited; a second load would overwrite
  // changes made since with the file's contents.
  if (s.loaded.load()) return;
  (void)s.queue.replace(load_watch_queue());
  // Set only after the queue is in place, so a caller that takes the early return above cannot
  // work on the value from before the load.
  s.loaded.store(true, std::memory_order_release);
}

// A save prepared under the value's lock: the text and the file's lock.
struct PendingSave {
  fs::path path;
  std::string text;
  // Kept until change() returns, so it spans the call to commit().
  storage::file_lock lock;
};

// Runs with the queue's lock held and then takes the file's lock, so code holding the file's lock
// must not wait for the queue. If encoding fails, nothing is written but the change in memory
// stands.
std::optional<PendingSave> prepare_save(const fs::path& path, const VideoQueue& q) {
  auto text = storage::encode_pretty(q);
  if (!text) {
    logger()->error("Failed to save the video queue: {}", text.error());
    return std::nullopt;
  }
  return PendingSave{path, std::move(*text), storage::lock_file(path)};
}

void commit(std::optional<PendingSave>& save) {
  if (!save) return;
  // Has to come before the write, which would otherwise replace the unreadable file's contents.
  storage::set_aside_if_unreadable<VideoQueue>(save->path);
  // The change stays in memory and the command still answers; a lost write is only logged.
  storage::hand_over(storage::write_text_file(save->path, save->text), [where = save->path.string()](const std::string& error) {
    logger()->error("Failed to save the video queue to {}: {}", where, error);
  });
}

// Lets change() tell functions that can refuse from those that return a plain value.
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// fn(queue) under the lock, then the save; a failed answer saves nothing.
template <class Fn>
auto change(Fn&& fn) {
  // Loading comes first, so that fn's change is not made to a value the load then replaces.
  ensure_loaded();
  const auto path = queue_path();
  std::optional<PendingSave> save;
  auto result = store().queue.with([&](VideoQueue& q) {
    auto out = fn(q);
    bool keep = true;
    // A plain answer saves even if nothing changed, as when remove_from_queue finds no match. A
    // refusal only skips the save and undoes nothing, so fn must refuse before it alters the
    // queue.
    if constexpr (is_expected<decltype(out)>::value) keep = out.has_value();
    if (keep) save = prepare_save(path, q);
    return out;
  });
  commit(save);
  return result;
}

template <class Fn>
auto read(Fn&& fn) {
  ensure_loaded();
  return store().queue.with([&](VideoQueue& q) { return fn(q); });
}

template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> r) {
  // The outer error comes from the queue's lock, the inner one from the function that ran under
  // it.
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

bool id_char(char32_t c) { return c == U'-' || c == U'_' || text::is_alphanumeric(c); }

// The id starting at `from` (npos: none).
std::optional<std::string> id_at(std::string_view url, std::size_t from) {
  if (from == std::string_view::npos || from > url.size()) return std::nullopt;
  auto rest = url.substr(from);
  // Stops at the first character outside the id set: "abc-12&t=5" gives "abc-12". No length is
  // checked; only an empty id is rejected.
  auto n = text::leading_span(rest, id_char);
  if (n == 0) return std::nullopt;
  return std::string(rest.substr(0, n));
}

std::size_t after(std::string_view url, std::string_view marker) {
  auto at = url.find(marker);
  return at == std::string_view::npos ? at : at + marker.size();
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() { return log::module("watch_together"); }

std::optional<std::string> video_id_from_url(std::string_view url) {
  const std::string site(kSiteDomain), short_link = std::string(kShortDomain) + "/";
  // These are substring tests, so the scheme and subdomain do not matter. A form that matches but
  // yields no id falls through to the next one.
  if (url.find(site + "/watch") != std::string_view::npos)
    if (auto id = id_at(url, after(url, "v="))) return id;
  if (url.find(short_link) != std::string_view::npos)
    if (auto id = id_at(url, after(url, short_link))) return id;
  if (url.find(site + "/shorts/") != std::string_view::npos)
    if (auto id = id_at(url, after(url, "/shorts/"))) return id;
  return std::nullopt;
}

VideoQueue load_watch_queue() {
  const auto path = queue_path();
  auto loaded = storage::load_json_file<VideoQueue>(path);
  // A missing or unreadable file gives the fresh queue; the first save sets an unreadable one aside.
  if (!loaded || !*loaded) return default_video_queue();
  logger()->info("📂 Loaded video queue from {}", path.string());
  auto noting = rules::Reader::noting("the Watch Together settings in " + path.string());
  read_settings(noting, **loaded, nullptr);
  noting.number((**loaded).volume, rules::percent);  // set_watch_volume caps what it is given
  return std::move(**loaded);
}

// Clears only the flag; the old queue stays in memory until the next ensure_loaded() replaces it.
// Taking load_mutex waits out a load in progress.
void reset_watch_queue_for_tests() {
  auto& s = store();
  std::lock_guard lock(s.load_mutex);
  s.loaded.store(false);
}

std::expected<VideoEntry, std::string> add_to_queue(std::string url, std::string submitted_by, bool auto_approve) {
  auto video_id = video_id_from_url(url);
  if (!video_id) return std::unexpected(std::string(kNotYouTube));
  // Outside the lock: a slow lookup blocks only this caller.
  auto title = lookup_title(*video_id);
  // The entry gets a fresh UUID as its id, apart from the YouTube id, so one video can be queued
  // twice. The commands below compare their video_id argument with this UUID. A missing title does
  // not stop the add.
  VideoEntry entry{records::new_uuid_v4(), url, *video_id, Platform::YouTube, title, submitted_by, auto_approve, false};
  return change([&](VideoQueue& q) {
    q.queue.push_back(entry);
    logger()->info("📺 Added video to queue: {} - {}", log::outside(entry.url), log::outside_some(entry.title));
    return entry;
  });
}

std::expected<bool, std::string> approve_video(std::string video_id) {
  return flatten(change([&](VideoQueue& q) -> std::expected<bool, std::string> {
    for (auto& e : q.queue)
      if (e.id == video_id) {
        // Approving an already approved entry succeeds again; only an unknown id is an error.
        e.approved = true;
        return true;
      }
    return std::unexpected(std::string("Video not found"));
  }));
}

std::expected<bool, std::string> remove_from_queue(std::string video_id) {
  return change([&](VideoQueue& q) { return std::erase_if(q.queue, [&](const VideoEntry& e) { return e.id == video_id; }) > 0; });
}

std::expected<bool, std::string> reorder_queue_video(std::string video_id, std::uint64_t new_index) {
  return flatten(change([&](VideoQueue& q) -> std::expected<bool, std::string> {
    auto it = std::find_if(q.queue.begin(), q.queue.end(), [&](const VideoEntry& e) { return e.id == video_id; });
    if (it == q.queue.end()) return std::unexpected(std::string("Video not found"));
    // Checked against the size before the removal, so the highest index allowed is the end of the
    // shortened list. Both refusals come before the queue is touched.
    if (new_index >= q.queue.size()) return std::unexpected(std::string("Invalid new index"));
    const auto from = static_cast<std::size_t>(it - q.queue.begin());
    auto moved = std::move(*it);
    q.queue.erase(it);
    // The index counts positions after the removal: moving A to 2 in [A, B, C] leaves [B, C], then
    // gives [B, C, A].
    q.queue.insert(q.queue.begin() + static_cast<std::ptrdiff_t>(new_index), std::move(moved));
    logger()->info("📺 Reordered video {} from {} to {}", log::outside(video_id), from, new_index);
    return true;
  }));
}

std::expected<std::optional<VideoEntry>, std::string> skip_video() {
  return change([](VideoQueue& q) {
    // Marks the first approved, unplayed entry as played and passes over unapproved ones. With no
    // such entry nothing is marked, and the answer is still whatever current_entry finds.
    for (auto& e : q.queue)
      if (e.approved && !e.played) {
        e.played = true;
        break;
      }
    return current_entry(q.queue);
  });
}

std::expected<std::uint64_t, std::string> clear_played_videos() {
  return change([](VideoQueue& q) {
    return static_cast<std::uint64_t>(std::erase_if(q.queue, [](const VideoEntry& e) { return e.played; }));
  });
}

std::expected<bool, std::string> toggle_watch_playback() {
  // The assignment's value is the new state, which becomes the answer.
  return change([](VideoQueue& q) { return q.is_playing = !q.is_playing; });
}

std::expected<std::uint8_t, std::string> set_watch_volume(std::uint8_t volume) {
  // The capped value is both stored and returned: 150 gives 100.
  return change([volume](VideoQueue& q) { return q.volume = std::min<std::uint8_t>(volume, 100); });
}

std::expected<WatchState, std::string> get_watch_queue() {
  return read([](VideoQueue& q) { return watch_state(q); });
}

std::expected<WatchSettings, std::string> get_watch_settings() {
  return read([](VideoQueue& q) { return static_cast<WatchSettings>(q); });
}

std::expected<void, std::string> save_watch_settings(WatchSettings settings) {
  // Copied before change() is entered, because reading takes the same queue lock.
  const auto stored = get_watch_settings();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  if (r.refusal()) return std::unexpected(*r.refusal());
  auto saved = flatten(change([&](VideoQueue& q) -> std::expected<bool, std::string> {
    // Compared with the hotkey held now, under the lock, rather than with the earlier copy.
    if (auto refused = hotkey::stored_refusal(settings.ptt_hotkey, q.ptt_hotkey)) return std::unexpected(std::move(*refused));
    // Assigns only the WatchSettings part of the queue object, leaving the queued videos alone.
    static_cast<WatchSettings&>(q) = settings;
    logger()->info("💾 Watch settings saved");
    return true;
  }));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

std::expected<std::string, std::string> watch_state_json() {
  return read([](VideoQueue& q) {
    nlohmann::json current = nullptr;
    std::uint64_t pending = 0;
    // The same test skip_video uses, so entries still awaiting approval are not counted.
    for (const auto& e : q.queue)
      if (e.approved && !e.played) ++pending;
    // Goes through the record's own writer so the entry keeps its usual JSON form; without a
    // current entry the value stays null.
    if (auto c = current_entry(q.queue)) current = nlohmann::json::parse(records::write_compact(*c));
    // nlohmann's object keeps its keys sorted, which is the order the page state needs.
    nlohmann::json state = {{"current", current}, {"isPlaying", q.is_playing}, {"pendingCount", pending},
                            {"volume", q.volume}};
    return state.dump();
  });
}

}  // namespace corvane::watch_together
