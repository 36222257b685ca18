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
  std::string title = "Corvane";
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

  // Delivers an event to the listeners of the pages of one window, or of all
  // windows when `label` is empty. Events sent before a page is ready are queued.
  virtual void emit_to_pages(const std::string& label, const std::string& event, const Json& payload) = 0;
};

}  // namespace fw
