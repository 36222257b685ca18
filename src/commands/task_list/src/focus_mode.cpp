/*
 * Minimises other applications' windows, remembers their handles, and restores those still
 * minimised when asked. Two values carry the state, each behind its own lock: the hidden handles
 * and the flag that says Focus Mode is on. Toggling holds the flag's lock throughout and takes the
 * handles' lock inside it, so code that holds the handles must not reach for the flag. The window
 * list is a replaceable, process-wide object made on first use.
 */
#include "commands/task_list/focus_mode.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "log/log.hpp"
#include "state/locked.hpp"
#include "logger.hpp"

namespace corvane::task_list {
namespace {

using fw::platform::WindowHandle;
using fw::platform::WindowList;

constexpr const char* kMainWindow = "main";
constexpr const char* kFocusModeUiClosed = "focus-mode-ui-closed";

struct Windows {
  std::mutex mutex;
  std::shared_ptr<WindowList> list;
};
// Allocated once and not freed, so it can still be used while other static objects are being
// destroyed.
Windows& windows_slot() {
  static auto* w = new Windows();
  return *w;
}

// The caller gets its own shared_ptr, so a list swapped out by set_window_list lives until the
// call using it ends.
std::shared_ptr<WindowList> window_list() {
  auto& w = windows_slot();
  std::lock_guard lock(w.mutex);
  if (!w.list) w.list = fw::platform::make_x11_window_list();
  return w.list;
}

struct FocusState {
  state::Locked<std::vector<WindowHandle>> hidden;  // minimised by us, in that order
  state::Locked<bool> active;
};
// Answers a reference to the pointer itself, which lets reset_focus_mode put a new state in its
// place.
FocusState*& focus_state_ptr() {
  static FocusState* s = new FocusState();
  return s;
}
FocusState& focus_state() { return *focus_state_ptr(); }

std::expected<void, std::string> restore_hidden_windows() {
  // The handles are taken out in one step under the lock and restored outside it, so two restores
  // cannot handle the same window. Those skipped below are forgotten too.
  auto taken = focus_state().hidden.with([](std::vector<WindowHandle>& h) { return std::exchange(h, {}); });
  if (!taken) return std::unexpected(std::move(taken.error()));
  auto windows = window_list();
  std::size_t restored = 0;
  for (auto h : *taken) {
    // Closed or brought back by hand since: left alone.
    if (!windows->exists(h) || !windows->is_iconic(h)) continue;
    windows->restore(h);
    ++restored;
  }
  log()->info("[FocusMode] Restored {} windows", restored);
  return {};
}

}  // namespace

void set_window_list(std::shared_ptr<WindowList> windows) {
  auto& w = windows_slot();
  std::lock_guard lock(w.mutex);
  w.list = std::move(windows);
}

bool should_hide(const fw::platform::TopLevelWindow& w, std::uint32_t own_pid) {
  return w.visible && !w.iconic && w.title_length > 0 && w.pid != own_pid && !w.shell_window && !w.cloaked;
}

std::expected<void, std::string> hide_other_apps() {
  auto windows = window_list();
  const auto own_pid = windows->own_process_id();
  std::vector<WindowHandle> to_hide;
  for (const auto& w : windows->top_level_windows())
    if (should_hide(w, own_pid)) to_hide.push_back(w.handle);
  // Recorded before minimising, merged with what an earlier call still holds,
  // so no window we minimise can be forgotten.
  auto recorded = focus_state().hidden.with([&](std::vector<WindowHandle>& held) {
    for (auto h : to_hide)
      if (std::find(held.begin(), held.end(), h) == held.end()) held.push_back(h);
  });
  if (!recorded) return recorded;
  // Suppose a first call hid A and B, then A was reopened and C appeared: this call minimises A
  // and C, and the record holds A, B and C.
  for (auto h : to_hide) windows->minimize_without_activating(h);
  log()->info("[FocusMode] Minimized {} windows", to_hide.size());
  return {};
}

std::expected<void, std::string> restore_all_apps() {
  // A failure here leaves the flag on, so Focus Mode still counts as active.
  if (auto r = restore_hidden_windows(); !r) return r;
  return focus_state().active.replace(false);
}

std::expected<bool, std::string> toggle_focus_mode(fw::Host& host) {
  // Holding the flag for the whole switch keeps two toggles from both hiding. That is why
  // restore_hidden_windows is called here: restore_all_apps would enter `active` a second time.
  auto outcome = focus_state().active.with([&](bool& active) -> std::expected<bool, std::string> {
    if (active) {
      if (auto r = restore_hidden_windows(); !r) return std::unexpected(std::move(r.error()));
      active = false;
      log()->info("[TaskList] Focus mode disabled - windows restored");
      return false;
    }
    if (auto r = hide_other_apps(); !r) return std::unexpected(std::move(r.error()));
    if (host.has_window(kMainWindow)) {
      host.show(kMainWindow);
      host.set_focus(kMainWindow);
    }
    // Set last, so a failed hide leaves the mode off.
    active = true;
    log()->info("[TaskList] Focus mode enabled - windows hidden");
    return true;
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

std::expected<bool, std::string> get_focus_mode_status() { return focus_state().active.copy(); }

std::expected<void, std::string> notify_focus_mode_closed(const EmitFn& emit) {
  log()->info("[TaskList] Focus mode closed via UI, notifying state reset");
  // The hidden handles are kept, so restore_all_apps can still bring the windows back later.
  if (auto r = focus_state().active.replace(false); !r) return r;
  try {
    if (emit) emit(kFocusModeUiClosed, nullptr);
  } catch (const std::exception&) {
    // A page that cannot be reached changes nothing here.
  }
  return {};
}

// Frees the old state, so no other call may be using it at that moment.
void reset_focus_mode() {
  delete focus_state_ptr();
  focus_state_ptr() = new FocusState();
}

}  // namespace corvane::task_list
