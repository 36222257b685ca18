#pragma once
// Hooks bound late: what the shell and one module need from another module
// they must not link. Each hook answers that module's default until the
// module installs the real one (from its bind_<module> function, before the
// application is built).
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/hotkey.hpp"

namespace fw {
class App;
}

namespace corvane::late_hooks {

// One replaceable function with a default; safe to read from any thread.
template <class Sig>
class Hook;

template <class R, class... A>
class Hook<R(A...)> {
 public:
  using Fn = std::function<R(A...)>;
  Hook(Fn fallback) : fallback_(std::move(fallback)), fn_(fallback_) {}
  void install(Fn fn) {
    std::lock_guard lock(mutex_);
    fn_ = fn ? std::move(fn) : fallback_;
  }
  void reset() { install(nullptr); }
  R operator()(A... args) const {
    Fn fn;
    {
      std::lock_guard lock(mutex_);
      fn = fn_;
    }
    return fn(std::forward<A>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  Fn fallback_;
  Fn fn_;
};

// Several modules' reactions to one happening, each added under its own name
// (adding a name again replaces that listener, so binding twice keeps one).
template <class... A>
class Listeners {
 public:
  using Fn = std::function<void(A...)>;
  void add(std::string name, Fn fn) {
    std::lock_guard lock(mutex_);
    for (auto& [n, f] : fns_)
      if (n == name) {
        f = std::move(fn);
        return;
      }
    fns_.emplace_back(std::move(name), std::move(fn));
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(fns_, [&](const auto& e) { return e.first == name; });
  }
  // Calls each listener in the order added, outside the lock.
  void operator()(A... args) const {
    std::vector<std::pair<std::string, Fn>> fns;
    {
      std::lock_guard lock(mutex_);
      fns = fns_;
    }
    for (auto& [n, f] : fns) f(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Fn>> fns_;
};

struct Hooks {
  // Settings (settings.json, the Focus Mode hotkey).
  Hook<std::expected<nlohmann::json, std::string>()> load_settings;
  Hook<std::string()> get_focus_mode_hotkey;

  // Overlay server, chat notifications.
  Hook<void()> start_overlay_server;
  // Started and holding its port, or why not (see overlay_server_ready).
  Hook<std::expected<void, std::string>()> overlay_server_ready;
  Hook<void(fw::App&)> restore_chat_notifications_window;

  // After the broadcaster signed out: the chat and EventSub close their connections.
  Listeners<> on_twitch_signed_out;

  // Flags of background work.
  Hook<bool()> background_polling_active;
  Hook<bool()> subtitle_mode_active;
  Hook<bool()> mouse_tracking_active;
  Hook<bool()> auto_raid_running;
  Hook<void()> clear_auto_raid_running;
  Hook<bool()> ptt_registered;

  // Dictation routing.
  Hook<void()> clear_last_dictation_pasted;
  Hook<bool(const hotkey::Shortcut&)> is_dictation_shortcut;
  Hook<void(fw::App&)> on_dictation_hotkey_pressed;
  Hook<void(fw::App&)> on_dictation_hotkey_released;

  // Once the global-shortcut plugin is set up: the automations take their hotkeys.
  Hook<void(fw::App&)> sync_automation_shortcuts;

  // Exit clean-up (coroutine hooks: install a plain function that returns a
  // coroutine taking its values by value; a capturing coroutine lambda would
  // die with the hook's copy of it): the speech flags, the model slots (true when a model was
  // dropped), the audio buffer and the OBS connection (true when one was held).
  Hook<void()> clear_speech_flags;
  Hook<boost::asio::awaitable<bool>()> release_main_model;
  Hook<boost::asio::awaitable<bool>()> release_subtitle_model;
  Hook<boost::asio::awaitable<void>()> clear_audio_buffer;
  Hook<boost::asio::awaitable<bool>()> release_obs_connection;
  // The timeline's running clock, written so the next start resumes at the exit.
  Hook<void()> save_timeline;
};

Hooks& get();

// The settings record as written when there is no settings file.
nlohmann::json default_persisted_settings();

}  // namespace corvane::late_hooks
