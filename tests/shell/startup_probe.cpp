// The real start-up with a headless window host, for the start-up tests:
//   startup_probe ok            start, run the setup hook, exit after 500 ms
//   startup_probe taken         the Focus Mode shortcut is held elsewhere
//   startup_probe fail-context  building the context throws
//   startup_probe fail-setup    a plugin of the setup hook cannot be added
//   startup_probe stuck-stop    a background activity that never stops; exit code 3
// Prints the Focus Mode shortcut registered at the end.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/background.hpp"
#include "app/start.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/plugins.hpp"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "ok";
  corvane::shell::StartOptions options;
  options.build_context = [mode] {
    if (mode == "fail-context") throw std::runtime_error("no window configuration");
    fw::Context c;
    c.main_window.label = "main";
    return c;
  };
  options.make_host = [] { return std::make_unique<fw::HeadlessHost>(); };
  options.setup.updater = false;
  auto backend = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  if (mode == "taken") backend->taken.insert({fw::platform::kControl | fw::platform::kAlt, "KeyF"});
  options.setup.shortcuts_backend = backend;
  if (mode == "fail-setup") options.builder_plugins.push_back([] { return std::make_unique<fw::ProcessPlugin>(); });
  if (mode == "stuck-stop") {
    corvane::background::add("a stuck test activity", [] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
  }
  const int exit_code = mode == "stuck-stop" ? 3 : 0;
  options.on_built = [exit_code](fw::App& app) {
    std::thread([&app, exit_code] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      app.exit(exit_code);
    }).detach();
  };
  int code = corvane::shell::run(std::move(options));
  // The Focus Mode shortcut stored after its registration succeeded.
  if (auto s = corvane::shell::get_focus_mode_shortcut())
    std::printf("%s\n", fw::platform::to_string(*s).c_str());
  return code;
}
