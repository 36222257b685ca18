// The notification settings, queue and window.
#include "commands/chat_notifications/notifications.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "app/background.hpp"
#include "log/log.hpp"
#include "rules/rules.hpp"
#include "fw/app.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "storage/kept.hpp"

namespace corvane::chat_notifications {
namespace {

auto logger() { return log::module("chat_notifications"); }

// Each value behind its own lock; no two are held at once (the handle's lock
// stays held while the window is shown or hidden through it).
struct Values {
  // The settings were read or changed in this process: until then nothing
  // is shown.
  std::atomic<bool> loaded{false};
  std::mutex queue_mutex;
  std::deque<ChatNotification> queue;
  std::mutex handle_mutex;
  // Set by switching on and by the restore, and null again after the exit's stop. Closing the
  // window leaves it set, so its users also ask has_window.
  fw::App* handle = nullptr;
  std::atomic<bool> visible{false};
  std::mutex position_mutex;
  std::pair<double, double> position{0, 0};
};
Values& values() {
  static auto* v = new Values();  // detached threads may outlive static destruction
  return *v;
}

// The detached threads: counted, and woken early when the window goes.
struct Threads {
  std::mutex mutex;
  // Signalled both when the generation moves and when a count falls, so a wait on it needs a
  // predicate to tell which happened.
  std::condition_variable changed;
  // A thread compares this with the value it was given or read at its start; one started after an
  // advance carries the new value and is not ended by the old signal.
  std::uint64_t generation = 0;  // advanced to end every tracker at once
  int trackers = 0;
  int restorers = 0;
  std::chrono::milliseconds restore_delay{1500};
  std::chrono::milliseconds tracker_period{2000};
};
Threads& threads() {
  static auto* t = new Threads();
  return *t;
}

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, ChatNotificationSettings& s, const ChatNotificationSettings* stored) {
  // Loading has no earlier values to compare with and passes a null `stored`; a save passes those
  // in memory. The switch `enabled` has no range and is not looked at.
  r.number(s.duration_secs, rules::bubble_seconds, stored ? &stored->duration_secs : nullptr)
      .number(s.max_lines, rules::bubble_lines, stored ? &stored->max_lines : nullptr)
      .number(s.max_visible, rules::bubbles_shown, stored ? &stored->max_visible : nullptr);
}

// The settings in memory and their file, one kept document: a save told it
// failed is not kept, the shown-or-not with it (storage/kept.hpp).
storage::kept_document<ChatNotificationSettings>& settings_doc() {
  static auto* k = new storage::kept_document<ChatNotificationSettings>(
      []() -> std::expected<std::filesystem::path, std::string> {
        auto folder = storage::ensure_data_folder();
        if (!folder) return std::unexpected(folder.error());
        return *folder / kSettingsFile;
      },
      []() -> std::expected<ChatNotificationSettings, std::string> {
        const auto path = storage::data_folder_path() / kSettingsFile;
        auto read = storage::load_json_file_or(path, default_chat_notification_settings(),
                                               storage::if_unreadable::quiet);
        // 0 seconds and 0 lines stand for the defaults where they are shown: nothing to say.
        auto checked = read;
        // Only the copy is adjusted and checked. A file with 0 seconds and 0 lines is checked as 8
        // and 2, while the caller still gets the zeros as read.
        const auto defaults = default_chat_notification_settings();
        if (checked.duration_secs == 0) checked.duration_secs = defaults.duration_secs;
        if (checked.max_lines == 0) checked.max_lines = defaults.max_lines;
        auto noting = rules::Reader::noting("the chat notification settings in " + path.string());
        read_settings(noting, checked, nullptr);
        return read;
      },
      [](const ChatNotificationSettings& settings) {
        return storage::save_json_file(storage::data_folder_path() / kSettingsFile, settings);
      });
  return *k;
}

// A failed read falls back to the defaults, in which notifications are off.
ChatNotificationSettings settings_now() {
  auto settings = settings_doc().read();
  return settings ? std::move(*settings) : default_chat_notification_settings();
}

void load_settings_once() {
  (void)settings_now();
  // Set even when the defaults stood in for a failed read; from here on enabled() goes by the
  // settings.
  values().loaded = true;
}

// The flag is tested first, so a chat line announced before any load does not cause the file to be
// read.
bool enabled() { return values().loaded.load() && settings_now().enabled; }

void log_failed_save(const std::string& error) {
  logger()->error("💬 [Notifications] Failed to save notification settings: {}", error);
}

std::uint64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// True when the period passed, false when the trackers were told to end.
bool tracker_wait(std::uint64_t generation) {
  auto& t = threads();
  std::unique_lock lock(t.mutex);
  // With a predicate, wait_for sleeps on through unrelated signals until the period ends, then
  // returns the predicate's value. A generation that has already moved ends the wait at once.
  return !t.changed.wait_for(lock, t.tracker_period, [&] { return t.generation != generation; });
}

void notification_window_tracker(fw::App* app, std::uint64_t generation) {
  auto& v = values();
  while (tracker_wait(generation)) {
    // Asked before the visibility test, so that a tracker whose window is gone also ends while the
    // window counts as hidden.
    if (!app->host().has_window(kWindowLabel)) break;
    if (!v.visible.load()) continue;
    if (auto at = app->host().outer_position(kWindowLabel)) {
      // The position was fetched before this lock is taken, so readers of the origin do not wait
      // for the host.
      std::lock_guard lock(v.position_mutex);
      v.position = {static_cast<double>(at->x), static_cast<double>(at->y)};
    }
  }
  // The count falls as the thread's last act, after its final use of `app`: the exit takes a count
  // of zero as leave to let the application go.
  std::lock_guard lock(threads().mutex);
  --threads().trackers;
  threads().changed.notify_all();
}

void notification_restore_thread(fw::App* app) {
  auto& t = threads();
  std::uint64_t generation = 0;
  bool go = false;
  {
    std::unique_lock lock(t.mutex);
    generation = t.generation;
    // True only when the full delay passed with the generation unchanged; an advance during the
    // delay cancels the restore.
    go = !t.changed.wait_for(lock, t.restore_delay, [&] { return t.generation != generation; });
  }
  if (go) {
    // The thread lock must be free by now: creating the window reaches start_tracker, which takes
    // the same non-recursive mutex.
    if (auto made = create_chat_notifications_window(*app); !made)
      logger()->error("💬 [Notifications] Failed to restore notification window: {}", made.error());
  }
  std::lock_guard lock(t.mutex);
  --t.restorers;
  t.changed.notify_all();
}

// The exit's stop: every thread woken and waited for, then the application
// let go, before the application object is destroyed.
void stop_notification_threads() {
  auto& t = threads();
  {
    std::unique_lock lock(t.mutex);
    ++t.generation;
    t.changed.notify_all();
    // The wait releases the mutex while it sleeps, which lets the ending threads take it and lower
    // their counts.
    t.changed.wait(lock, [&] { return t.trackers == 0 && t.restorers == 0; });
  }
  // Cleared only after the threads have ended. Showing and hiding hold this lock throughout, so
  // neither can lose the application halfway, and later calls find null and do nothing.
  std::lock_guard lock(values().handle_mutex);
  values().handle = nullptr;
}

constexpr const char* kThreadsName = "the chat-notification window threads";

void start_tracker(fw::App* app) {
  // A window made during the exit gets no tracker: nothing would stop it.
  if (background::stopped()) return;
  background::add(kThreadsName, stop_notification_threads);
  auto& t = threads();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(t.mutex);
    // Generation and count are taken under one hold. A stop that gets the lock next sees this
    // tracker in the count and moves past its generation, so it ends even if it has not begun to
    // wait.
    generation = t.generation;
    ++t.trackers;
  }
  try {
    std::thread(notification_window_tracker, app, generation).detach();
  } catch (const std::system_error& e) {
    logger()->error("💬 [Notifications] Could not start the window tracker: {}", e.what());
    std::lock_guard lock(t.mutex);
    // No thread will lower the count in this case; left raised, it would keep the exit's wait from
    // ever being satisfied.
    --t.trackers;
  }
}

// Ends the trackers of a window that is gone, without waiting for their period.
void wake_trackers() {
  std::lock_guard lock(threads().mutex);
  // This also cancels a restore thread that is still in its delay, since both kinds of thread
  // watch the same number.
  ++threads().generation;
  threads().changed.notify_all();
}

}  // namespace

// Asking for the settings also marks them as loaded, so with notifications enabled, chat lines are
// queued from then on.
ChatNotificationSettings get_chat_notification_settings() {
  load_settings_once();
  return settings_now();
}

storage::after_write<std::expected<void, std::string>> save_chat_notification_settings(
    ChatNotificationSettings settings) {
  const auto stored = settings_doc().read();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  // A refused value returns before the change, leaving both memory and file as they were.
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  auto written = settings_doc().change([&](ChatNotificationSettings& s) {
    // `settings` is moved from here and must not be read afterwards.
    s = std::move(settings);
    values().loaded = true;
    return true;
  });
  return written.reply([](const storage::write_result& w) -> std::expected<void, std::string> {
    if (!w) {
      log_failed_save(w.error());
      return std::unexpected("Failed to save notification settings: " + w.error());
    }
    return {};
  });
}

void queue_chat_notification(const records::ChatMessage& message) {
  auto& v = values();
  if (!enabled()) return;
  // The card carries the time of queuing, not a time from the chat line.
  ChatNotification n{message.id, message.platform, message.username, message.message, message.color, now_ms()};
  {
    // The newest card goes in before the limit is applied: with 20 waiting, the next makes 21 and
    // the oldest is dropped. The block ends the hold before the handle's lock is taken.
    std::lock_guard lock(v.queue_mutex);
    v.queue.push_back(std::move(n));
    while (v.queue.size() > kQueueLimit) v.queue.pop_front();
  }
  if (v.visible.load()) return;
  std::lock_guard lock(v.handle_mutex);
  // Without an application or a window the card simply stays in the queue.
  if (v.handle && v.handle->host().has_window(kWindowLabel)) {
    v.handle->host().show(kWindowLabel);
    v.visible = true;
    logger()->info("💬 [Notifications] Window shown (new notification arrived)");
  }
}

std::expected<void, std::string> create_chat_notifications_window(fw::App& app) {
  auto& v = values();
  auto& host = app.host();
  // An existing window is shown again instead of being made twice; it keeps its position and gets
  // no second tracker.
  if (host.has_window(kWindowLabel)) {
    host.show(kWindowLabel);
    v.visible = true;
    return {};
  }
  auto monitor = host.primary_monitor();
  // Two cases end here: the query failed, or it succeeded and found no primary monitor.
  if (!monitor || !*monitor) {
    logger()->warn("💬 [Notifications] Could not get primary monitor");
    return std::unexpected(std::string("Could not get primary monitor"));
  }
  // The width is divided by the scale: 3840 at scale 2 gives 1920. A scale of zero or less counts
  // as 1.
  const double logical = (*monitor)->width / ((*monitor)->scale > 0 ? (*monitor)->scale : 1.0);
  // Clamped first, because converting a double outside the target's range is undefined.
  const auto width = static_cast<std::uint32_t>(std::clamp(logical, 0.0, 4294967295.0));
  // The window is 380 wide, so 400 leaves a margin of 20 at the right: on 1920 it starts at 1520
  // and ends at 1900. Below 400 the unsigned subtraction would wrap, so x is 0.
  const std::uint32_t x = width < 400 ? 0 : width - 400;

  fw::WindowConfig config;
  config.label = kWindowLabel;
  config.title = "Chat Notifications";
  // The app's own transparent page, which frames the overlay's notification page.
  config.url = "/chat-notifications";
  config.width = 380;
  config.height = 400;
  config.x = static_cast<int>(x);
  config.y = 40;
  config.centered = false;
  config.skip_taskbar = true;
  config.shadow = false;
  config.resizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.focus = false;
  if (auto made = host.create_window(config); !made) return made;

  v.visible = false;
  {
    std::lock_guard lock(v.position_mutex);
    // The tracker skips a hidden window, so the planned position is stored now for anyone who asks
    // before the first reading.
    v.position = {static_cast<double>(x), 40.0};
  }
  (void)host.set_ignore_cursor_events(kWindowLabel, true);
  // Started only once the window exists, since a tracker that finds no window ends itself.
  start_tracker(&app);
  logger()->info("💬 [Notifications] Window created (hidden) at ({}, {})", x, 40);
  return {};
}

// The window is only hidden: it and its tracker live on, and the next queued card shows it again.
void hide_chat_notifications_window() {
  auto& v = values();
  if (!v.visible.load()) return;
  std::lock_guard lock(v.handle_mutex);
  if (v.handle && v.handle->host().has_window(kWindowLabel)) {
    v.handle->host().hide(kWindowLabel);
    v.visible = false;
    logger()->info("💬 [Notifications] Window hidden (all notifications dismissed)");
  }
}

void close_chat_notifications_window(fw::App& app) {
  if (!app.host().has_window(kWindowLabel)) return;
  app.host().close(kWindowLabel);
  // Left true, this would make queue_chat_notification take the window for shown and return early.
  values().visible = false;
  wake_trackers();
  logger()->info("💬 [Notifications] Window closed");
}

std::expected<void, std::string> toggle_chat_notifications(fw::App& app, bool on) {
  auto& v = values();
  logger()->info("💬 [Notifications] Toggle: {}", on);
  // The setting changes before the window and queue are touched, so when switching off, lines
  // announced from here on are not queued.
  settings_doc().hand_over_change([on](ChatNotificationSettings& s) {
    s.enabled = on;
    values().loaded = true;
    return true;
  });
  // The window follows at once, in command order: nothing here waits for the write.

  if (on) {
    {
      // The handle is stored before the window is made, so the first card after that can show it.
      std::lock_guard lock(v.handle_mutex);
      v.handle = &app;
    }
    return create_chat_notifications_window(app);
  }
  close_chat_notifications_window(app);
  std::lock_guard lock(v.queue_mutex);
  // Cards left over would otherwise appear when notifications are switched on again.
  v.queue.clear();
  return {};
}

void restore_chat_notifications_window(fw::App& app) {
  load_settings_once();
  if (!enabled()) {
    logger()->info("💬 [Notifications] Not restoring notification window (was disabled)");
    return;
  }
  logger()->info("💬 [Notifications] Restoring notification window on startup (was enabled)");
  {
    std::lock_guard lock(values().handle_mutex);
    // Lines announced during the delay are already queued; the has_window test keeps them from
    // being shown early.
    values().handle = &app;
  }
  background::add(kThreadsName, stop_notification_threads);
  {
    std::lock_guard lock(threads().mutex);
    // Counted before the thread starts, so that a stop or wait_for_restore called right after this
    // sees it.
    ++threads().restorers;
  }
  try {
    std::thread(notification_restore_thread, &app).detach();
  } catch (const std::system_error& e) {
    logger()->error("💬 [Notifications] Failed to restore notification window: {}", e.what());
    std::lock_guard lock(threads().mutex);
    --threads().restorers;
  }
}

std::vector<ChatNotification> pending_chat_notifications() {
  std::lock_guard lock(values().queue_mutex);
  std::vector<ChatNotification> out(std::make_move_iterator(values().queue.begin()),
                                    std::make_move_iterator(values().queue.end()));
  // Moving the cards out leaves emptied elements behind, so the queue is cleared under the same
  // hold.
  values().queue.clear();
  return out;
}

// Before the first load this answers the defaults without reading the file.
ChatNotificationSettings current_chat_notification_settings() {
  return values().loaded.load() ? settings_now() : default_chat_notification_settings();
}

std::pair<double, double> notification_window_origin() {
  std::lock_guard lock(values().position_mutex);
  // Both coordinates are copied under one hold, so they come from the same reading.
  return values().position;
}

namespace testing {

void set_waits(std::chrono::milliseconds restore_delay, std::chrono::milliseconds tracker_period) {
  std::lock_guard lock(threads().mutex);
  // A wait already under way keeps its old length; the new values count from the next wait.
  threads().restore_delay = restore_delay;
  threads().tracker_period = tracker_period;
}

void reset() {
  // The threads end first, so none can store a position or make a window after the values are
  // cleared. This also drops the handle.
  stop_notification_threads();
  auto& v = values();
  settings_doc().forget();
  v.loaded = false;
  {
    std::lock_guard lock(v.queue_mutex);
    v.queue.clear();
  }
  v.visible = false;
  std::lock_guard lock(v.position_mutex);
  v.position = {0, 0};
}

int running_threads() {
  std::lock_guard lock(threads().mutex);
  return threads().trackers + threads().restorers;
}

int running_trackers() {
  std::lock_guard lock(threads().mutex);
  return threads().trackers;
}

void wait_for_restore() {
  std::unique_lock lock(threads().mutex);
  // Trackers are not waited for: the window a restore makes keeps its own running.
  threads().changed.wait(lock, [] { return threads().restorers == 0; });
}

}  // namespace testing

}  // namespace corvane::chat_notifications
