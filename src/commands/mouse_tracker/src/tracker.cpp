// The tracking values, the commands and the loop. Only one loop runs: each
// start and stop takes a new generation, which a loop checks before every
// request, and waits (bounded by the request time-out) for the running loop
// to end, so no step can land after a restore.
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "rules/rules.hpp"
#include "fw/runtime.hpp"
#include "state/locked.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "tracker_parts.hpp"

namespace corvane::mouse_tracker {
namespace fs = std::filesystem;
namespace {

// The flag tells defaults taken for a missing file from settings not read yet; without it a
// missing file would be looked for at each use.
struct SettingsCell {
  MouseTrackerSettings settings;
  bool loaded = false;
};

// What the commands, the loop and the exit's stop share. active and generation together are a
// loop's permission to go on, and loops_running is what the stops wait for. A Locked value can be
// poisoned, which is why its copies are checked before use.
struct Values {
  state::Locked<SettingsCell> settings;
  std::atomic<bool> active{false};
  state::Locked<std::optional<TrackingConfig>> config;
  state::Locked<std::optional<json>> original;
  state::Locked<Point> smoothed{Point{960, 540}};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> loops_running{0};
  std::atomic<std::uint64_t> loops_finished{0};
  std::mutex timings_mutex;
  TrackerTimings timings;
  TrackerStepCosts costs;  // under timings_mutex
  std::mutex cursor_mutex;
  std::shared_ptr<fw::platform::Cursor> cursor;
};
Values& values() {
  static Values& v = *new Values();  // never destroyed: tasks outlive static destructors
  return v;
}

TrackerTimings timings() {
  std::lock_guard lock(values().timings_mutex);
  return values().timings;
}

fs::path settings_path() { return storage::data_folder_path() / "mouse_tracker_settings.json"; }
fs::path original_path() { return storage::data_folder_path() / "mouse_tracker_original.json"; }

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, MouseTrackerSettings& s, const MouseTrackerSettings* stored) {
  r.number(s.screen_width, rules::canvas_dimension, stored ? &stored->screen_width : nullptr)
      .number(s.screen_height, rules::canvas_dimension, stored ? &stored->screen_height : nullptr)
      .text(s.cursor_color, rules::colour, stored ? &stored->cursor_color : nullptr)
      .number(s.zoom_level, rules::zoom_level, stored ? &stored->zoom_level : nullptr)
      .number(s.follow_speed, rules::follow_speed, stored ? &stored->follow_speed : nullptr)
      .number(s.cursor_size, rules::cursor_size, stored ? &stored->cursor_size : nullptr)
      .number(s.border_radius, rules::corner_radius, stored ? &stored->border_radius : nullptr);
}

// A file that is missing or does not read gives the defaults, which are not written back. The
// values that did load pass through the rules with no stored settings to compare with.
MouseTrackerSettings load_mouse_tracker_settings(const fs::path& path) {
  auto loaded = storage::load_json_file<MouseTrackerSettings>(path);
  if (!loaded || !*loaded) return default_mouse_tracker_settings();
  logger()->info("📂 Loaded mouse tracker settings from {}", path.string());
  auto noting = rules::Reader::noting("the mouse tracker settings in " + path.string());
  read_settings(noting, **loaded, nullptr);
  return std::move(**loaded);
}

// The settings, read from their file at the first use. The read happens
// outside the value's lock; a save before it counts as the read.
std::expected<MouseTrackerSettings, std::string> current_settings() {
  auto& v = values();
  auto cell = v.settings.copy();
  if (!cell) return std::unexpected(cell.error());
  if (cell->loaded) return cell->settings;
  const auto path = settings_path();
  auto loaded = load_mouse_tracker_settings(path);
  return v.settings.with([&](SettingsCell& c) {
    // Looked at again because a save or another first reader may have filled the cell during the
    // read; its value wins and the one read here is dropped.
    if (!c.loaded) {
      c.settings = loaded;
      c.loaded = true;
    }
    return c.settings;
  });
}

template <class T>
void save_file(const fs::path& path, const T& value, std::string_view what) {
  // The write is handed over and not waited for, so a failure shows up in the log and not at the
  // caller. The handler owns copies of its texts because it may run after this function's
  // arguments are gone.
  storage::hand_over(storage::save_json_file(path, value),
                     [what = std::string(what), where = path.string()](const std::string& error) {
                       logger()->error("Failed to save the {} to {}: {}", what, where, error);
                     });
}

void save_persisted_original(const std::string& scene_name, std::int64_t scene_item_id, const json& transform) {
  // The record keeps the id unsigned, and a cast would turn -1 into 18446744073709551615.
  if (scene_item_id < 0) {
    logger()->error("Failed to save the original transform: item id {} cannot be stored", scene_item_id);
    return;
  }
  save_file(original_path(), PersistedOriginal{scene_name, static_cast<std::uint64_t>(scene_item_id), transform},
            "original transform");
}

void delete_persisted_original() {
  const auto path = original_path();
  storage::hand_over(storage::remove_file(path), [where = path.string()](const std::string& error) {
    logger()->error("Failed to delete {}: {}", where, error);
  });
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple hands the timer's error back as a value, so a cancelled wait ends the pause instead
  // of throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Ends the running loop: a new generation, then a wait for it to finish,
// bounded by one request's time-out.
asio::awaitable<void> end_running_loop() {
  auto& v = values();
  v.active.store(false);
  v.generation.fetch_add(1);
  // The longest a step should take: one request, one pause and 200 ms to spare. With the 16 ms
  // step that is the request time-out plus 216 ms. Past the deadline the caller goes on, and a
  // loop still running finds its generation outdated before its next request.
  const auto deadline = std::chrono::steady_clock::now() + obs::obs_request_timeout() + timings().step +
                        std::chrono::milliseconds(200);
  while (v.loops_running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    auto wait = pause(std::chrono::milliseconds(1));
    co_await std::move(wait);
  }
}

json item_request(const TrackingConfig& c, json transform) {
  return {{"sceneName", c.scene_name}, {"sceneItemId", c.scene_item_id}, {"sceneItemTransform", std::move(transform)}};
}

// OBS numbers items per scene, so id 3 in two scenes means two different items and the name has to
// match as well.
bool same_item(const TrackingConfig& a, const std::string& scene, std::int64_t id) {
  return a.scene_name == scene && a.scene_item_id == id;
}

// Puts the item back with its saved transform (or a zero crop); on success
// the saved original is gone.
asio::awaitable<std::expected<void, std::string>> restore(TrackingConfig config, std::optional<json> saved) {
  auto log = logger();
  json transform;
  if (saved) {
    log->info("🖱️ Restoring saved original transform");
    transform = build_restore_transform(*saved);
  } else {
    log->warn("🖱️ No original transform saved, resetting crop to zero");
    // Names just the four crop fields, since there are no known values for position, scale or
    // bounds.
    transform = {{"cropLeft", 0}, {"cropTop", 0}, {"cropRight", 0}, {"cropBottom", 0}};
  }
  // A refusal by OBS counts: the saved original stays for a later stop.
  auto send = obs::obs_request("SetSceneItemTransform", item_request(config, std::move(transform)));
  auto sent = co_await std::move(send);
  if (!sent) {
    log->error("🖱️ Failed to reset OBS transform: {}", sent.error());
    co_return std::unexpected(fmt::format("Could not restore the source's original transform: {}", sent.error()));
  }
  // Comes after OBS has accepted the transform; deleted earlier, the file could not help after a
  // failed request.
  delete_persisted_original();
  log->info("🖱️ OBS source restored to original state");
  (void)values().original.replace(std::nullopt);
  co_return std::expected<void, std::string>{};
}

// One round reads the settings and the cursor, smooths the position, computes the crop, sends it
// and pauses. The settings are read anew each round, so a save shows at the next step. The
// arguments are taken by value because the coroutine is detached and outlives the start that
// spawned it.
asio::awaitable<void> mouse_tracking_task(std::string scene_name, std::int64_t scene_item_id, std::uint64_t generation) {
  auto& v = values();
  auto log = logger();
  log->info("🖱️ Mouse tracking started for scene '{}', item {}", scene_name, scene_item_id);
  std::uint64_t steps = 0, failures = 0;
  // active alone is not enough, since a new start sets it again while an old loop may still be
  // waiting. The first start takes generation 1 to end any loop and runs its own with 2; the next
  // stop takes 3, and the loop holding 2 ends.
  auto current = [&] { return v.active.load() && v.generation.load() == generation; };
  using Clock = std::chrono::steady_clock;
  while (current()) {
    const auto began = Clock::now();
    auto settings = current_settings();
    if (!settings) break;
    auto config = v.config.copy();
    if (!config) break;
    if (!*config) {
      log->warn("No tracking config, stopping");
      break;
    }
    const Point sample = sample_cursor_position();
    const auto sampled = Clock::now();
    // The new position is computed and stored under one lock, and the lambda returns what it
    // stored.
    auto position = v.smoothed.with([&](Point& p) { return p = smoothed(p, sample, *settings); });
    if (!position) break;
    const Crop crop = compute_crop(*position, (*config)->source_width, (*config)->source_height, settings->zoom_level);
    ++steps;
    // Logs steps 1 to 5, then 60, 120 and so on, to keep the log readable at this rate.
    if (steps < 6 || steps % 60 == 0)
      log->debug("[MouseTracker] Frame {}: mouse=({:.0f}, {:.0f}) crop=({}, {}, {}, {})", steps, position->x,
                 position->y, crop.left, crop.top, crop.right, crop.bottom);
    auto original = v.original.copy();
    if (!original) break;
    json transform = tracking_transform(*original, *settings, crop);
    if (!current()) break;  // a stop or a new start came in meanwhile
    const auto asked = Clock::now();
    auto send = obs::obs_request("SetSceneItemTransform", item_request(**config, std::move(transform)));
    auto sent = co_await std::move(send);
    const auto answered = Clock::now();
    if (!sent) {
      // Logs the first failure of a row and then each 300th after it, so the counts shown are 1,
      // 301, 601. A success sets the count back, and the next outage is logged at once.
      if (failures % 300 == 0) log->error("Failed to update OBS transform ({} consecutive): {}", failures + 1, sent.error());
      ++failures;
    } else {
      failures = 0;
    }
    // The pause begins after the answer, so requests of one loop do not overlap. A 4 ms answer and
    // a 16 ms pause make a step of at least 20 ms.
    auto wait = pause(timings().step);
    co_await std::move(wait);
    const auto ended = Clock::now();
    // Taken after the round's last co_await, so the mutex is not held across a suspension.
    std::lock_guard lock(v.timings_mutex);
    if (v.generation.load() != generation) continue;  // the costs are a newer loop's now
    auto& c = v.costs;
    ++c.steps;
    c.cursor += sampled - began;
    c.request += answered - asked;
    c.pause += ended - answered;
    c.whole += ended - began;
  }
  log->info("🖱️ Mouse tracking stopped");
  // The breaks above lead here too, so an early end is counted like a normal one. loops_running is
  // lowered before the notify, because a woken waiter reads it again.
  v.loops_finished.fetch_add(1);
  v.loops_running.fetch_sub(1);
  v.loops_running.notify_all();
}

// The exit's stop: the loop ends after its step; the item keeps its zoom, and
// its saved original is recovered at the next start.
void stop_tracking_loops() {
  auto& v = values();
  v.active.store(false);
  v.generation.fetch_add(1);
  // wait returns once the value differs from n, and the loop repeats until it reaches zero. This
  // blocks the calling thread with no deadline, so it must not run on a thread the loop needs for
  // finishing its step.
  for (int n = v.loops_running.load(); n > 0; n = v.loops_running.load()) v.loops_running.wait(n);
}

}  // namespace

// Casting a double outside the 32-bit range is undefined behaviour, so the limits are tested
// first. Examples: -3.7 gives -3, 3e9 gives 2147483647.
std::int32_t saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

// The visible window is the source size over the zoom, centred on the point. For 1920x1080 at zoom
// 2 and point (960, 540) the window is 960x540, so left and right are 480, top and bottom 270. At
// x = 100 the left crop would be -380 and is held at 0, which makes the right one 960. At x = 1900
// it would be 1420 and is held at 960, which leaves 0 on the right.
Crop compute_crop(Point at, std::int32_t source_width, std::int32_t source_height, float zoom_level) {
  const double zoom = zoom_level, W = source_width, H = source_height;
  const double cx = std::round(at.x), cy = std::round(at.y);
  // Rounded down to whole pixels: 1920 at zoom 7 shows 274 columns.
  const double vw = std::floor(W / zoom), vh = std::floor(H / zoom);
  std::int32_t left = std::max(saturating_i32(std::round(cx - vw * 0.5)), 0);
  std::int32_t top = std::max(saturating_i32(std::round(cy - 0.5 * vh)), 0);
  Crop c;
  // The largest crop that still leaves a full window, so the view stops at the right and bottom
  // edges instead of shrinking there.
  c.left = std::min(saturating_i32(W - vw), left);
  c.top = std::min(saturating_i32(H - vh), top);
  // In 64 bits, then held to 32: the sum can pass the 32-bit range for a zoom near 0.
  auto rest = [](std::int32_t whole, std::int32_t visible, std::int32_t crop) {
    const std::int64_t r = std::int64_t{whole} - (std::int64_t{visible} + crop);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, 0, std::numeric_limits<std::int32_t>::max()));
  };
  c.right = rest(saturating_i32(W), saturating_i32(vw), c.left);
  c.bottom = rest(saturating_i32(H), saturating_i32(vh), c.top);
  return c;
}

// Moves a fixed share of the remaining distance at each step, so the view slows down as it nears
// the cursor. At speed 0.15, from 100 towards 200, it goes to about 115 and then 127.75. The share
// is per step and not per second, so slower steps also make a slower follow.
Point smoothed(Point p, Point s, const MouseTrackerSettings& settings) {
  if (!settings.smooth_follow) return s;
  const double speed = settings.follow_speed;
  return {p.x + speed * (s.x - p.x), p.y + speed * (s.y - p.y)};
}

// Keeps the item's place and alignment and fits the cropped part into a box of the item's earlier
// size. The scale is 1 because the bounds do the enlarging: a 960 wide crop in a 1280 wide box is
// drawn larger, with its proportions kept.
json tracking_transform(const std::optional<json>& saved, const MouseTrackerSettings& settings, Crop crop) {
  // Gives nothing for a missing key or a value that is not a number, so that each caller picks its
  // own fallback and get<double> cannot throw.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!saved || !saved->is_object()) return std::nullopt;
    auto it = saved->find(key);
    if (it == saved->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  std::int64_t alignment = 5;
  if (saved && saved->is_object()) {
    auto it = saved->find("alignment");
    // An unsigned value above the signed 64-bit maximum would turn negative in the conversion, so
    // it is passed over and the default stays.
    if (it != saved->end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
      alignment = it->get<std::int64_t>();
  }
  // An item without a bounding box can report bounds of 0, so its drawn size comes next and the
  // screen size from the settings last. A boundsWidth of 0 with width 1280 gives 1280; with
  // neither key present it is screen_width.
  auto bounds = [&](const char* bounds_key, const char* size_key, std::uint32_t fallback) {
    if (auto b = number(bounds_key); b && *b > 0) return *b;
    if (auto s = number(size_key)) return *s;
    return static_cast<double>(fallback);
  };
  return {
      {"positionX", number("positionX").value_or(0.0)},
      {"positionY", number("positionY").value_or(0.0)},
      {"scaleX", 1.0},
      {"scaleY", 1.0},
      {"boundsType", "OBS_BOUNDS_SCALE_INNER"},
      {"boundsAlignment", 0},
      {"alignment", alignment},
      {"boundsWidth", bounds("boundsWidth", "width", settings.screen_width)},
      {"boundsHeight", bounds("boundsHeight", "height", settings.screen_height)},
      {"cropLeft", crop.left},
      {"cropTop", crop.top},
      {"cropRight", crop.right},
      {"cropBottom", crop.bottom},
  };
}

// Copies the listed keys and drops the rest, such as width and height, which OBS reports but does
// not let a request set. A saved value that is not an object leaves just the two bounds below.
json build_restore_transform(const json& saved) {
  json out = json::object();
  static constexpr const char* kept[] = {"positionX", "positionY", "rotation",     "scaleX",        "scaleY",
                                         "alignment", "boundsType", "boundsAlignment", "boundsWidth", "boundsHeight",
                                         "cropLeft",  "cropRight",  "cropTop",      "cropBottom",    "cropToBounds"};
  if (saved.is_object())
    for (const char* key : kept)
      if (auto it = saved.find(key); it != saved.end()) out[key] = *it;
  // OBS reports 0 for an item with no bounds but refuses a request with bounds under 1. So 0 or a
  // missing value becomes 1.0, while 640 stays as it is.
  for (const char* key : {"boundsWidth", "boundsHeight"}) {
    auto it = out.find(key);
    if (it == out.end() || !it->is_number() || it->get<double>() < 1) out[key] = 1.0;
  }
  return out;
}

fw::platform::Cursor& cursor() {
  auto& v = values();
  std::lock_guard lock(v.cursor_mutex);
  if (!v.cursor) v.cursor = fw::platform::make_system_cursor();
  // The reference is used after the lock is released, so set_cursor must not replace the cursor
  // while a loop is sampling it.
  return *v.cursor;
}

// Setting null makes the next call of cursor() create the system's cursor again.
void set_cursor(std::shared_ptr<fw::platform::Cursor> c) {
  auto& v = values();
  std::lock_guard lock(v.cursor_mutex);
  v.cursor = std::move(c);
}

Point sample_cursor_position() {
  auto& c = cursor();
  auto at = c.cursor();
  if (!at) return {960, 540};
  auto monitors = c.monitors();
  auto monitor = monitors ? fw::platform::nearest_monitor(*monitors, *at) : std::nullopt;
  if (!monitor) return {at->x, at->y};
  // A cursor at x = 2500 on a monitor whose left edge is 1920 gives 580. With no monitor found,
  // the line above passes the desktop position on unchanged.
  return {at->x - monitor->left, at->y - monitor->top};
}

std::expected<MouseTrackerSettings, std::string> get_mouse_tracker_settings() { return current_settings(); }

std::expected<void, std::string> save_mouse_tracker_settings(MouseTrackerSettings settings) {
  const auto stored = current_settings();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  // A refusal leaves both the settings in memory and the file as they were.
  if (r.refusal()) return std::unexpected(*r.refusal());
  const auto path = settings_path();
  // Declared out here because the lock is taken inside the lambda below but has to last until the
  // write has been queued.
  std::optional<storage::file_lock> file;
  // Memory changes before the file does, so a running loop uses the new settings at its next step
  // without waiting for the disk.
  auto replaced = values().settings.with([&](SettingsCell& c) {
    c.settings = settings;
    c.loaded = true;
    file.emplace(storage::lock_file(path));  // saves land in the order of the changes
  });
  if (!replaced) return replaced;
  save_file(path, settings, "mouse tracker settings");
  file.reset();
  logger()->info("💾 Mouse tracker settings saved");  // queued; a failed write is logged
  return {};
}

// Scene and id must both match, since the file holds one item's transform and giving it to another
// would move that item. Negative ids leave first: they are not stored, and the cast below would
// turn them into large numbers.
std::optional<json> load_persisted_original(const std::string& scene_name, std::int64_t scene_item_id) {
  if (scene_item_id < 0) return std::nullopt;
  auto loaded = storage::load_json_file<PersistedOriginal>(original_path());
  if (!loaded || !*loaded) return std::nullopt;
  const auto& p = **loaded;
  if (p.scene_name != scene_name || p.scene_item_id != static_cast<std::uint64_t>(scene_item_id)) return std::nullopt;
  return p.transform;
}

// The order carries the safety of the item's original: end the old loop, put another item back,
// fetch and keep this item's transform, and then let a new loop change it. A failed fetch is
// logged and tracking still starts.
asio::awaitable<std::expected<void, std::string>> start_mouse_tracking(std::string scene_name, std::int64_t scene_item_id,
                                                                       std::int32_t source_width,
                                                                       std::int32_t source_height) {
  auto& v = values();
  auto log = logger();
  auto end = end_running_loop();
  co_await std::move(end);

  auto settings = current_settings();
  auto previous = v.config.copy();
  auto previous_original = v.original.copy();
  // Checked before a request goes out, so a poisoned value ends the start with the items
  // untouched.
  if (!settings || !previous || !previous_original || v.smoothed.poisoned())
    co_return std::unexpected(std::string(state::kPoisonedLock));

  // Another item still carries the zoom: put it back before its original is replaced.
  if (*previous && *previous_original && !same_item(**previous, scene_name, scene_item_id)) {
    auto put_back = restore(**previous, *previous_original);
    (void)co_await std::move(put_back);
  }

  auto fetch = obs::obs_request("GetSceneItemTransform", json{{"sceneName", scene_name}, {"sceneItemId", scene_item_id}});
  auto fetched = co_await std::move(fetch);
  if (!fetched) {
    log->error("🖱️ Could not fetch original transform: {}", fetched.error());
  } else if (!fetched->contains("responseData")) {
    log->warn("🖱️ Response has no 'responseData' field");
  } else if (const auto& data = (*fetched)["responseData"]; !data.is_object() || !data.contains("sceneItemTransform")) {
    log->warn("🖱️ responseData has no 'sceneItemTransform' field");
  } else {
    json original = data["sceneItemTransform"];
    // A file for this same item means its last tracking was not undone, so what OBS reports now
    // may be the zoomed transform. The stored one is taken instead, and the file is left as it is.
    if (auto stored = load_persisted_original(scene_name, scene_item_id)) {
      log->warn("🖱️ Recovering unrestored original transform from a previous session");
      original = std::move(*stored);
    } else {
      save_persisted_original(scene_name, scene_item_id, original);
    }
    (void)v.original.replace(std::move(original));
    log->info("🖱️ Saved original transform");
  }

  (void)v.config.replace(TrackingConfig{scene_name, scene_item_id, source_width, source_height});
  // Smoothing begins at the cursor; otherwise the view would first sweep over from where the last
  // run ended.
  const Point start = sample_cursor_position();
  (void)v.smoothed.replace(start);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(v.timings_mutex);
    // fetch_add returns the old number, so one more is the generation this loop owns. Raised
    // together with clearing the costs under one mutex, it keeps an older loop from adding to the
    // new sums.
    generation = v.generation.fetch_add(1) + 1;
    v.costs = {};
  }
  v.active.store(true);
  // Counted before the spawn, so a stop that comes before the loop's first step still waits for
  // it.
  v.loops_running.fetch_add(1);
  // On the connection's own executor, the executor its requests run on: a
  // step's request and its answer need no hand-over between threads.
  auto connection = obs::obs_current_connection();
  auto executor = connection ? connection->executor() : fw::Runtime::global().executor();
  // Detached, so no one awaits the task; its end is seen through loops_running and loops_finished.
  asio::co_spawn(executor, mouse_tracking_task(scene_name, scene_item_id, generation), asio::detached);
  background::add("the mouse tracking loop", stop_tracking_loops);
  co_return std::expected<void, std::string>{};
}

// Ends the loop before sending the restore, since a step landing later would zoom the item again.
// active is cleared at the top, so the flag already reads false during the wait.
asio::awaitable<std::expected<void, std::string>> stop_mouse_tracking() {
  auto& v = values();
  v.active.store(false);
  logger()->info("🖱️ Mouse tracking stop requested");
  auto end = end_running_loop();
  co_await std::move(end);
  auto config = v.config.copy();
  auto original = v.original.copy();
  if (!config || !original) co_return std::unexpected(std::string(state::kPoisonedLock));
  // Without a config there is no item to put back, and that counts as success.
  if (!*config) {
    (void)v.original.replace(std::nullopt);
    co_return std::expected<void, std::string>{};
  }
  auto put_back = restore(**config, *original);
  auto restored = co_await std::move(put_back);
  // Put back once: a later stop with nothing running leaves the item, and
  // the user's own changes to it, alone. A failed restore stays for a retry.
  if (restored)
    (void)v.config.with([&](std::optional<TrackingConfig>& c) {
      // A start may have come in while the restore was awaited; its config must survive, so it is
      // cleared just for the same item with no tracking active.
      if (c && same_item(*c, (*config)->scene_name, (*config)->scene_item_id) && !v.active.load()) c.reset();
    });
  co_return restored;
}

bool is_mouse_tracking_active() { return values().active.load(); }

void set_tracker_timings(TrackerTimings t) {
  std::lock_guard lock(values().timings_mutex);
  values().timings = t;
}

TrackerStepCosts tracker_step_costs() {
  std::lock_guard lock(values().timings_mutex);
  return values().costs;
}

// Clears loaded as well, so the next use reads the settings file again. The generation and the
// loop counters carry on, and a running loop ends at its next look at the empty config.
void reset_mouse_tracker_for_tests() {
  auto& v = values();
  (void)v.settings.replace(SettingsCell{});
  (void)v.config.replace(std::nullopt);
  (void)v.original.replace(std::nullopt);
  (void)v.smoothed.replace(Point{960, 540});
}

std::uint64_t finished_loops() { return values().loops_finished.load(); }

// A poisoned value or one that cannot be encoded gives an empty object, so the caller gets valid
// JSON in those cases too.
std::string mouse_tracker_settings_json() {
  auto settings = current_settings();
  if (!settings) return "{}";
  try {
    return records::write_compact(*settings);
  } catch (const records::encode_error&) {
    return "{}";
  }
}

}  // namespace corvane::mouse_tracker
