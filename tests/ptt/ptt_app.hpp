/*
 * Builds a headless app whose shortcut plugin uses the backend the caller passes in, and records
 * the app's push-to-talk events as strings. Listeners append under a mutex and wake waiters, so a
 * test can take a snapshot or block until enough events have come. The destructor resets
 * push-to-talk state that is global to the process, so two of these should not be alive at once.
 */
#pragma once
// An app on the headless host with the global-shortcut plugin on a given
// backend, and the push-to-talk events it emits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commands/mouse_hook/mouse_hook.hpp"
#include "commands/ptt/ptt.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"

namespace corvane::testing {

class PttApp {
 public:
  explicit PttApp(std::shared_ptr<fw::platform::GlobalShortcuts> backend) {
    fw::Builder builder;
    builder.host(std::make_unique<fw::HeadlessHost>());
    builder.plugin(std::make_unique<fw::GlobalShortcutPlugin>(fw::GlobalShortcutPlugin::Handler{}, std::move(backend)));
    auto built = builder.build(fw::Context{});
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    for (const char* name : {"ptt-pressed", "ptt-released"})
      app_->listen(name, [this, name](const fw::Json& payload) {
        std::lock_guard lock(mutex_);
        // A null payload leaves the bare name, which is what the tests compare with.
        events_.push_back(std::string(name) + (payload.is_null() ? "" : " " + payload.dump()));
        changed_.notify_all();
      });
  }
  ~PttApp() {
    (void)ptt::unregister_ptt_shortcut(*app_);
    mouse_hook::reset_mouse_ptt_hook();
    ptt::PTT_KEY_DOWN = false;
  }
  fw::App& app() { return *app_; }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True means at least n events, so compare the list as well.
  bool wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  std::unique_ptr<fw::App> app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace corvane::testing
