#pragma once
// The two window hosts: the GTK/WebKit host (real windows) and the headless
// host (no display: a plain main-thread loop that records window operations).
#include <condition_variable>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw/host.hpp"

namespace fw {

struct WebkitHostOptions {
  // Lets WebKitWebDriver drive the windows: the session starts on `main`, the
  // others are further window handles. Only test executables set it.
  bool automation = false;
  // The browser name a WebDriver session asks for; the product's name when empty.
  std::string automation_name;
  // Software painting; quicker and lighter on a virtual display. Chosen by
  // itself where the machine has no GPU render node.
  bool software_rendering = false;
  // Keep no website data (local storage, caches) on disk: test runs.
  bool ephemeral = false;
};

// Fails when GTK cannot open a display.
std::expected<std::unique_ptr<Host>, std::string> make_webkit_host(WebkitHostOptions options = {});

// First thing in main, while the process has no other thread (it sets an environment
// variable): on a machine without a GPU, GTK then skips its GL set-up when the display
// opens, which loads Mesa's software renderer and starts its threads only for windows
// that paint without GL there anyway. make_webkit_host takes the variable away again, so
// the programs the app starts do not inherit it. It also has the web processes run
// scripts without JavaScriptCore's JIT (JSC_useJIT, unless the user set it), which
// the programs the app starts do not inherit either.
void prepare_webkit_process();

class HeadlessHost : public Host {
 public:
  struct PageEvent {
    std::string label;  // empty: every window
    std::string event;
    ReplyJson payload;
  };
  using PageEventSink = std::function<void(const PageEvent&)>;

  void run(std::function<void()> on_ready) override;
  void quit() override;
  void post(std::function<void()> fn) override;

  std::expected<void, std::string> create_window(const WindowConfig& config) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void minimize(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void set_focus(const std::string& label) override;
  void close(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  bool is_minimized(const std::string& label) override;
  bool is_focused(const std::string& label) override;
  void emit_to_pages(const std::string& label, const std::string& event, const ReplyJson& payload) override;
  std::expected<void, std::string> set_ignore_cursor_events(const std::string& label, bool ignore) override;
  std::expected<Position, std::string> outer_position(const std::string& label) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;

  // The monitor primary_monitor() answers (1920 x 1080 at 1.0 until set);
  // an error text makes the query fail.
  void set_primary_monitor(std::expected<std::optional<Monitor>, std::string> monitor);
  bool ignores_cursor(const std::string& label) const;

  // The newest window operations, e.g. "create main", "show main", "minimize main".
  std::vector<std::string> operations() const;
  // The newest events sent to pages while no sink takes them.
  std::vector<PageEvent> page_events() const;
  // How many of each the host keeps: a host that runs for hours must not grow.
  static constexpr std::size_t kKeptOperations = 1000;
  static constexpr std::size_t kKeptPageEvents = 1000;
  std::map<std::string, WindowConfig> window_configs() const;
  // Called for every event sent to pages (the driver prints them); the host
  // then keeps none of them.
  void on_page_event(PageEventSink sink);
  // Sets what the is_* queries answer, as a user would change it.
  void set_window_state(const std::string& label, bool visible, bool minimized, bool focused);

 private:
  struct Window {
    WindowConfig config;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool ignore_cursor = false;
  };
  void record(std::string op);
  template <class Fn>
  void change(const std::string& label, const char* op, Fn fn);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::map<std::string, Window> windows_;
  std::deque<std::string> operations_;
  std::deque<PageEvent> page_events_;
  PageEventSink sink_;
  std::expected<std::optional<Monitor>, std::string> monitor_ = std::optional<Monitor>(Monitor{1920, 1080, 1.0});
};

}  // namespace fw
