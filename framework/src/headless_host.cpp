/*
 * Keeps a window system in memory: windows are map entries holding a config and a few flags, and
 * the changes asked of them are logged as short texts that can be read back. run() is the task
 * loop, fed by post() and ended by quit(), while the window methods act at once on the calling
 * thread. One mutex guards the tasks, windows, logs, sink and monitor. Tasks and the page event
 * sink are called with it released, so they may call back into the host.
 */
#include "fw/hosts.hpp"

namespace fw {

// on_ready goes through the queue like any other task, so it runs on this thread after whatever
// was posted before run(). A quit() made before run() is seen on the first pass: the queue is
// emptied and on_ready does not run.
void HeadlessHost::run(std::function<void()> on_ready) {
  post(std::move(on_ready));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The condition is tested before sleeping, so a post() or quit() that came earlier is not
      // missed, and a spurious wake-up goes back to waiting.
      wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      // Quitting is looked at before the queue, so tasks still waiting are dropped, not run.
      if (quit_) {
        quit_ = false;  // a later run() starts afresh
        tasks_.clear();
        return;
      }
      // The task is taken out under the lock but called after this block has released it. A task
      // that posts, quits or changes a window would otherwise lock a mutex its own thread holds.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An empty function can be queued, for instance by run() with no callback; calling it would
    // throw.
    if (task) task();
  }
}

// Called from inside a task, this lets that task finish: the loop sees the flag only on its next
// pass.
void HeadlessHost::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void HeadlessHost::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(fn));
  wake_.notify_all();
}

// The caller must already hold mutex_. The log keeps the newest kKeptOperations texts and drops
// the oldest beyond that.
void HeadlessHost::record(std::string op) {
  operations_.push_back(std::move(op));
  if (operations_.size() > kKeptOperations) operations_.pop_front();
}

std::expected<void, std::string> HeadlessHost::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A second window with the same label is refused before anything is written, so the first one
  // and the log stay as they were.
  if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
  // Focus needs visibility: a config with visible false and focus true starts without focus.
  windows_[config.label] = Window{config, config.visible, false, config.visible && config.focus};
  record("create " + config.label);
  return {};
}

bool HeadlessHost::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> HeadlessHost::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// The common path of the flag setters: find the window, change it and log it under one lock, so
// state and log agree. An unknown label does nothing and leaves no log entry. `fn` runs with the
// mutex held, so it must not call the host's locking methods. For example, show("main") logs "show
// main".
template <class Fn>
void HeadlessHost::change(const std::string& label, const char* op, Fn fn) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  fn(it->second);
  record(std::string(op) + " " + label);
}

void HeadlessHost::show(const std::string& label) {
  change(label, "show", [](Window& w) { w.visible = true; });
}
void HeadlessHost::hide(const std::string& label) {
  // Hiding takes the focus away, and a later show() does not give it back; that needs set_focus().
  // Minimizing and unminimizing work the same way.
  change(label, "hide", [](Window& w) { w.visible = false; w.focused = false; });
}
void HeadlessHost::minimize(const std::string& label) {
  change(label, "minimize", [](Window& w) { w.minimized = true; w.focused = false; });
}
void HeadlessHost::unminimize(const std::string& label) {
  change(label, "unminimize", [](Window& w) { w.minimized = false; });
}
void HeadlessHost::set_focus(const std::string& label) {
  change(label, "focus", [](Window& w) { w.focused = true; });
}

void HeadlessHost::close(const std::string& label) {
  std::lock_guard lock(mutex_);
  // erase() returns how many entries went, 0 or 1, so closing an unknown label is not logged.
  if (windows_.erase(label)) record("close " + label);
}

bool HeadlessHost::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}
bool HeadlessHost::is_minimized(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}
bool HeadlessHost::is_focused(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.focused;
}

// Sets the flags directly and logs nothing, so operations() does not show changes made this way.
void HeadlessHost::set_window_state(const std::string& label, bool visible, bool minimized, bool focused) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = visible;
  it->second.minimized = minimized;
  it->second.focused = focused;
}

// With a sink set, the event is handed over on the calling thread; without one it is kept for
// page_events(), the oldest dropped beyond kKeptPageEvents. The sink is copied under the lock and
// called after it, so it may use the host or even replace itself.
void HeadlessHost::emit_to_pages(const std::string& label, const std::string& event, const ReplyJson& payload) {
  PageEventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
    if (!sink) {
      page_events_.push_back(PageEvent{label, event, payload});
      if (page_events_.size() > kKeptPageEvents) page_events_.pop_front();
      return;
    }
  }
  sink(PageEvent{label, event, payload});
}

std::expected<void, std::string> HeadlessHost::set_ignore_cursor_events(const std::string& label, bool ignore) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window labelled " + label);
  it->second.ignore_cursor = ignore;
  record(std::string(ignore ? "ignore_cursor " : "accept_cursor ") + label);
  return {};
}

std::expected<Position, std::string> HeadlessHost::outer_position(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window labelled " + label);
  // Logical creation place scaled to physical pixels, as a real window manager would report it.
  const double scale = monitor_ && *monitor_ ? (*monitor_)->scale : 1.0;
  // A missing coordinate counts as 0, and the scale is 1.0 when the monitor is an error or absent.
  // The cast cuts off the fraction: x = 33 at scale 1.25 is 41.25, reported as 41.
  return Position{static_cast<int>(it->second.config.x.value_or(0) * scale),
                  static_cast<int>(it->second.config.y.value_or(0) * scale)};
}

std::expected<std::optional<Monitor>, std::string> HeadlessHost::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

// An error here makes primary_monitor() fail, and an empty optional makes it report no monitor.
// The scale also feeds outer_position().
void HeadlessHost::set_primary_monitor(std::expected<std::optional<Monitor>, std::string> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

bool HeadlessHost::ignores_cursor(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.ignore_cursor;
}

std::vector<std::string> HeadlessHost::operations() const {
  std::lock_guard lock(mutex_);
  return {operations_.begin(), operations_.end()};
}
std::vector<HeadlessHost::PageEvent> HeadlessHost::page_events() const {
  std::lock_guard lock(mutex_);
  return {page_events_.begin(), page_events_.end()};
}
std::map<std::string, WindowConfig> HeadlessHost::window_configs() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, WindowConfig> out;
  for (const auto& [label, w] : windows_) out[label] = w.config;
  return out;
}
// Events kept before the sink was set are not replayed to it. Setting an empty sink goes back to
// keeping them.
void HeadlessHost::on_page_event(PageEventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace fw
