#pragma once
// The window host: windows by label, the main-thread event loop and the way
// events reach pages. The GTK/WebKit host shows real windows; the headless
// host (driver, tests) records window operations.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/ipc.hpp"

namespace fw {

class App;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // a path of the built-in assets
  int width = 1280;
  int height = 800;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool centered = true;
  bool visible = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  // Top-left corner in logical pixels; the system's choice when unset.
  std::optional<int> x;
  std::optional<int> y;
  bool transparent = false;  // the window and its page let what lies below show through
  bool shadow = true;
};

// A monitor's size in physical pixels and its scale factor.
struct Monitor {
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

struct Position {
  int x = 0;
  int y = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Called once by the builder before any window is created: the host serves
  // the app's assets and hands page invokes to App::dispatch.
  virtual void attach(App& app) { (void)app; }

  // Runs the main loop; `on_ready` runs on the main thread once the loop exists.
  // Returns when quit() was called.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // Runs `fn` on the main thread (all window work goes through here).
  virtual void post(std::function<void()> fn) = 0;

  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void minimize(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void set_focus(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual bool is_minimized(const std::string& label) = 0;
  virtual bool is_focused(const std::string& label) = 0;

  // Lets clicks pass through the window to whatever lies below it.
  virtual std::expected<void, std::string> set_ignore_cursor_events(const std::string& label, bool ignore) {
    (void)label;
    (void)ignore;
    return std::unexpected(std::string("not supported by this window host"));
  }
  // The outer top-left corner in physical pixels.
  virtual std::expected<Position, std::string> outer_position(const std::string& label) {
    (void)label;
    return std::unexpected(std::string("not supported by this window host"));
  }
  // Nothing when the system names no primary monitor.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() {
    return std::unexpected(std::string("not supported by this window host"));
  }

  // Gives back the free heap pages start-up left, once the first page has shown.
  virtual void release_startup_memory() {}

  // Delivers an event to the listeners of the pages of one window, or of all
  // windows when `label` is empty. Events sent before a page is ready are queued.
  // The payload is written with its keys in the order they are held.
  virtual void emit_to_pages(const std::string& label, const std::string& event, const ReplyJson& payload) = 0;
};

}  // namespace fw
