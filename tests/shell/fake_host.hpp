/*
 * Stands in for the real window host without a loop or a screen: run and post call their function
 * at once on the caller's thread. Window operations go through record, which logs them in order in
 * ops and then updates the window's flags, so a test can check either the sequence or the
 * resulting state. Nothing here locks, and events for pages are dropped.
 */
#pragma once
// A window host in memory that records window operations.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fw/host.hpp"

namespace corvane::testing {

class FakeHost : public fw::Host {
 public:
  struct Window {
    bool visible = false, minimized = false, focused = false;
  };
  std::map<std::string, Window> windows;
  std::vector<std::string> ops;

  void run(std::function<void()> on_ready) override { on_ready(); }
  void quit() override {}
  void post(std::function<void()> fn) override { fn(); }
  std::expected<void, std::string> create_window(const fw::WindowConfig& c) override {
    // Indexing alone creates the window, hidden and unfocused; a label that already exists keeps
    // its flags.
    windows[c.label];
    return {};
  }
  bool has_window(const std::string& l) override { return windows.contains(l); }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (auto& [l, w] : windows) out.push_back(l);
    return out;
  }
  void show(const std::string& l) override { record("show", l, [](Window& w) { w.visible = true; }); }
  void hide(const std::string& l) override { record("hide", l, [](Window& w) { w.visible = false; }); }
  void minimize(const std::string& l) override { record("minimize", l, [](Window& w) { w.minimized = true; }); }
  void unminimize(const std::string& l) override { record("unminimize", l, [](Window& w) { w.minimized = false; }); }
  void set_focus(const std::string& l) override { record("focus", l, [](Window& w) { w.focused = true; }); }
  // Closing is only logged; the window stays in the map.
  void close(const std::string& l) override { record("close", l, [](Window&) {}); }
  bool is_visible(const std::string& l) override { return windows[l].visible; }
  bool is_minimized(const std::string& l) override { return windows[l].minimized; }
  bool is_focused(const std::string& l) override { return windows[l].focused; }
  void emit_to_pages(const std::string&, const std::string&, const fw::ReplyJson&) override {}

 private:
  template <class Fn>
  void record(const char* op, const std::string& l, Fn fn) {
    // The log comes first and does not depend on the label, so "show x" is recorded even without a
    // window x; only the flag change is skipped.
    ops.push_back(std::string(op) + " " + l);
    if (auto it = windows.find(l); it != windows.end()) fn(it->second);
  }
};

}  // namespace corvane::testing
