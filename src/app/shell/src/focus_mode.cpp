/*
 * Turns presses of one stored shortcut into opening and closing Focus Mode, and passes other
 * shortcuts on to dictation if they match its own. The open flag decides which way a press goes.
 * Opening records whether the main window was minimized or focused, and both ways of closing, by
 * shortcut or from the interface, read that record to minimize it again.
 */
#include "app/focus_mode.hpp"

#include <thread>

#include "log/log.hpp"
#include "app/late_hooks.hpp"
#include "state/locked.hpp"

namespace corvane::shell {
namespace {

// Allocated once and never freed, so a thread still running while the process ends can use it.
state::Locked<std::optional<hotkey::Shortcut>>& slot() {
  static auto* s = new state::Locked<std::optional<hotkey::Shortcut>>();
  return *s;
}

state::Locked<std::string>& unregistered() {
  static auto* s = new state::Locked<std::string>();
  return *s;
}

}  // namespace

void set_focus_mode_unregistered(std::string why) { (void)unregistered().replace(std::move(why)); }

std::string focus_mode_unregistered() { return unregistered().copy().value_or(std::string()); }

void set_focus_mode_shortcut(std::optional<hotkey::Shortcut> shortcut) { (void)slot().replace(std::move(shortcut)); }

std::optional<hotkey::Shortcut> get_focus_mode_shortcut() { return slot().copy().value_or(std::nullopt); }

bool is_focus_mode_shortcut(const hotkey::Shortcut& shortcut) {
  // With no shortcut stored this is false for every key, so the handler goes on to the dictation
  // check.
  return slot().with([&](const std::optional<hotkey::Shortcut>& s) { return s && *s == shortcut; }).value_or(false);
}

FocusFlags& focus_flags() {
  static auto* f = new FocusFlags();
  return *f;
}

void on_focus_shortcut(const FocusEnv& env, const hotkey::Shortcut& shortcut, ShortcutState state) {
  auto log = log::shell();
  if (is_focus_mode_shortcut(shortcut)) {
    // Without this, one keystroke would toggle twice: open on the press, close on the release.
    if (state == ShortcutState::Released) return;
    log->info("🎯 Focus Mode shortcut pressed!");
    late_hooks::get().clear_last_dictation_pasted();
    if (!env.host || !env.host->has_window(kMainWindow)) return;
    auto& flags = focus_flags();
    if (flags.open.load()) {
      log->info("📱 Closing Focus Mode, restoring window state");
      if (env.emit) env.emit(kFocusModeToggle, nullptr);
      if (flags.was_minimized.load()) {
        log->info("📱 Restoring minimized state");
        env.host->minimize(kMainWindow);
      } else if (!flags.was_focused.load()) {
        log->info("📱 Window wasn't in focus, moving to back");
      }
      flags.open.store(false);
    } else {
      log->info("📱 Opening Focus Mode, saving window state");
      // Read before the show, unminimize and focus calls below, which would change both answers.
      bool minimized = env.host->is_minimized(kMainWindow);
      bool focused = env.host->is_focused(kMainWindow);
      flags.was_minimized.store(minimized);
      flags.was_focused.store(focused);
      log->info("📱 Saved state - minimized: {}, focused: {}", minimized, focused);
      if (env.emit) env.emit(kFocusModeToggle, nullptr);
      flags.open.store(true);
      // Blocks the calling thread; focus_env() sets no pause, so its handler sleeps the 50 ms.
      if (env.pause) env.pause();
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
      env.host->show(kMainWindow);
      env.host->unminimize(kMainWindow);
      env.host->set_focus(kMainWindow);
    }
    return;
  }
  // Unlike Focus Mode, dictation receives the release too.
  if (late_hooks::get().is_dictation_shortcut(shortcut) && env.dictation) env.dictation(state);
}

void on_focus_mode_ui_closed(const FocusEnv& env) {
  auto log = log::shell();
  log->info("📱 Focus mode UI closed, resetting state");
  auto& flags = focus_flags();
  // Cleared even when there is no window; otherwise the next press would close instead of open.
  flags.open.store(false);
  if (!env.host || !env.host->has_window(kMainWindow)) return;
  if (flags.was_minimized.load()) {
    log->info("📱 Restoring minimized state after UI close");
    env.host->minimize(kMainWindow);
  }
}

}  // namespace corvane::shell
