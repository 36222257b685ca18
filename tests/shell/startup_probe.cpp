// The real start-up with a headless window host, for the start-up tests:
//   startup_probe ok            start, run the setup hook, exit after 500 ms
//   startup_probe taken         the Focus Mode shortcut is held elsewhere
//   startup_probe fail-context  building the context throws
//   startup_probe fail-setup    a plugin of the setup hook cannot be added
//   startup_probe stuck-stop    a background activity that never stops; exit code 3
//   startup_probe late-task     an async command still waiting when the window closes; prints
//                               whether the runtime was stopped before the app went
//   startup_probe instance      one running copy per user: prints "ready" once running, exits
//                               at the end of its stdin and prints its window operations; the
//                               line "restart" restarts it as the process plugin does
//   startup_probe held-exit     hands a write over before it exits; prints "writing" once the
//                               runtime has stopped and holds that write 2 s; the window's
//                               teardown hands another over, which the run's last wait for the
//                               writer meets: "last writing", held 2 s
//   startup_probe speaking      a text-to-speech redemption handed to the queue's processor, as
//                               EventSub hands it over; exits at the line "exit" or the end of
//                               its stdin
//   startup_probe held-step S   hands a write over, then exits; the exit's step S (intake,
//                               drops, cleanup, stops) prints "in S", waits 300 ms and hands
//                               "S.txt" over
//   startup_probe asks-at-exit URL  exits; a step of the exit's intake, after the first, asks
//                               URL and prints "asked: ok" or "asked: <its error>"
// Prints the Focus Mode shortcut registered at the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/background.hpp"
#include "app/exit_cleanup.hpp"
#include "app/late_hooks.hpp"
#include "app/start.hpp"
#include "commands/tts/queue.hpp"
#include "net/http.hpp"
#include "storage/files.hpp"
#include "storage/writer.hpp"
#include "dispatch/bindings.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/plugins.hpp"
#include "storage/files.hpp"

namespace asio = boost::asio;

std::shared_ptr<asio::steady_timer> late_timer;
std::atomic<bool> late_started{false};

// An async command that keeps the application across a long wait.
asio::awaitable<void> late_command(fw::App& app) {
  late_timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, std::chrono::hours(1));
  late_started = true;
  late_started.notify_all();
  boost::system::error_code ignored;
  co_await late_timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  app.emit("late-command-resumed", nullptr);  // on a destroyed application, were it resumed
}

// The window's teardown hands a write over: only the run's last wait for the
// writer sees it done.
class HeldHost : public fw::HeadlessHost {
 public:
  ~HeldHost() override {
    corvane::storage::hand_over(corvane::storage::queue_change(
        std::filesystem::path(std::getenv("HOME")) / "held-last.txt", {nullptr, "written", false}));
  }
};

// Holds the exit's write once the runtime has stopped (the exit steps' wait
// for the writer is under way), and the teardown's (the run's last wait is).
void hold_the_exit_write() {
  corvane::storage::testing::set_write_hook([](const std::filesystem::path& path) -> std::optional<std::string> {
    const char* said = path.filename() == "held-exit.txt" ? "writing" : path.filename() == "held-last.txt" ? "last writing" : nullptr;
    if (!said) return std::nullopt;
    while (!fw::Runtime::global().io().stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("%s\n", said);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return std::nullopt;
  });
}

// One step of the exit held a while, as a slow one is; what it did is written.
std::function<void()> held_step(std::string step) {
  return [step] {
    std::printf("in %s\n", step.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    corvane::storage::hand_over(corvane::storage::queue_change(
        std::filesystem::path(std::getenv("HOME")) / (step + ".txt"), {nullptr, "written", false}));
  };
}

void hold_exit_step(const std::string& step) {
  using corvane::background::ExitPhase;
  if (step == "intake") corvane::background::at_exit(ExitPhase::close_intake, "a held intake step", held_step(step));
  if (step == "drops") corvane::background::at_exit(ExitPhase::drop_waiting, "a held drop step", held_step(step));
  if (step == "cleanup") corvane::late_hooks::get().save_timeline.install(held_step(step));
  if (step == "stops") corvane::background::add("a held activity", held_step(step));
}

// A step of the intake that asks outside, as one closing its service might.
void ask_at_exit(const std::string& url) {
  corvane::background::at_exit(corvane::background::ExitPhase::close_intake, "a step that asks", [url] {
    const auto r = corvane::http::send({.url = url});
    std::printf("asked: %s\n", r ? "ok" : r.error().c_str());
    std::fflush(stdout);
  });
}

class WatchedHost : public fw::HeadlessHost {
 public:
  ~WatchedHost() override {
    std::printf("runtime stopped before the app went: %s\n", fw::Runtime::global().io().stopped() ? "yes" : "no");
    if (late_timer) asio::post(late_timer->get_executor(), [t = late_timer] { t->cancel(); });
  }
};

// The framework's part of the exit and the application's destruction, each slow.
class SlowShutdownPlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "slow-shutdown"; }
  bool handle(fw::App&, const std::string&, fw::Invoke&) override { return false; }
  void shutdown(fw::App&) override { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
};
class SlowlyDestroyedHost : public fw::HeadlessHost {
 public:
  ~SlowlyDestroyedHost() override { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
};
// A part the run keeps to its end (a hook's capture, as a window's own parts).
struct SlowlyDestroyedPart {
  ~SlowlyDestroyedPart() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
};

// The roads that may still write after the exit steps, each on a slow disk.
void write_late(const char* name) {
  (void)corvane::storage::write_text_file(std::filesystem::path(std::getenv("HOME")) / name, name);
}
class WritingShutdownPlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "writing-shutdown"; }
  bool handle(fw::App&, const std::string&, fw::Invoke&) override { return false; }
  void shutdown(fw::App&) override { write_late("plugin-shutdown"); }
};
class WritingHost : public fw::HeadlessHost {
 public:
  ~WritingHost() override { write_late("window-teardown"); }
};

// Says whether the statics were destroyed: an ordinary end runs this, an end at once does not.
bool watch_statics = false;
struct StaticsWatch {
  ~StaticsWatch() {
    if (watch_statics) std::printf("static destructors ran\n");
  }
} statics_watch;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "ok";
  watch_statics = mode == "end-at-once" || mode == "ordinary-end";
  corvane::shell::StartOptions options;
  options.build_context = [mode] {
    if (mode == "fail-context") throw std::runtime_error("no window configuration");
    fw::Context c;
    c.main_window.label = "main";
    return c;
  };
  static fw::HeadlessHost* host = nullptr;
  options.make_host = [mode]() -> std::unique_ptr<fw::Host> {
    if (mode == "late-task") return std::make_unique<WatchedHost>();
    if (mode == "held-exit") return std::make_unique<HeldHost>();
    if (mode == "slow-teardown") return std::make_unique<SlowlyDestroyedHost>();
    if (mode == "late-writes") return std::make_unique<WritingHost>();
    auto made = std::make_unique<fw::HeadlessHost>();
    host = made.get();
    return made;
  };
  options.single_instance = mode == "instance";
  options.setup.updater = false;
  auto backend = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  if (mode == "taken") backend->taken.insert({fw::platform::kControl | fw::platform::kAlt, "KeyF"});
  options.setup.shortcuts_backend = backend;
  if (mode == "fail-setup") options.builder_plugins.push_back([] { return std::make_unique<fw::ProcessPlugin>(); });
  if (mode == "slow-teardown") options.builder_plugins.push_back([] { return std::make_unique<SlowShutdownPlugin>(); });
  if (mode == "late-writes") {
    options.builder_plugins.push_back([] { return std::make_unique<WritingShutdownPlugin>(); });
    corvane::background::add("a writing test activity", [] { write_late("activity-stop"); });
    corvane::storage::testing::set_write_hook([](const std::filesystem::path&) -> std::optional<std::string> {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return std::nullopt;
    });
  }
  if (mode == "stuck-stop") {
    corvane::background::add("a stuck test activity", [] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
  }
  const int exit_code = mode == "stuck-stop" ? 3 : 0;
  const std::string step = argc > 2 ? argv[2] : "";
  auto slow_part = mode == "slow-teardown" ? std::make_shared<SlowlyDestroyedPart>() : nullptr;
  options.on_built = [exit_code, mode, step, slow_part = std::move(slow_part)](fw::App& app) {
    if (mode == "instance") {
      std::printf("ready\n");
      std::fflush(stdout);
      std::thread([&app] {
        std::string line;
        while (std::getline(std::cin, line))
          if (line == "restart") return app.restart();
        // Behind every window change already posted to the main thread.
        host->post([&app] {
          for (const auto& op : host->operations()) std::printf("%s\n", op.c_str());
          std::fflush(stdout);
          app.exit(0);
        });
      }).detach();
      return;
    }
    if (mode == "late-task") {
      static corvane::dispatch::Bindings bindings;
      bindings.async("late_command", late_command, corvane::dispatch::app_handle);
      bindings.find("late_command")->run(fw::make_invoke(&app, {}, "late_command", fw::Json::object(),
                                                         [](bool, fw::ReplyJson) {}),
                                         nullptr);
    }
    if (mode == "speaking") {
      (void)corvane::tts::tts_enqueue_redemption({"r1", "viewer", "hello there", "w", "TTS", 5, 0});
      corvane::tts::start_tts_queue_processor();
      std::thread([&app] {
        std::string line;
        while (std::getline(std::cin, line) && line != "exit") {
        }
        app.exit(0);
      }).detach();
      return;
    }
    if (mode == "held-exit") hold_the_exit_write();
    if (mode == "held-step") hold_exit_step(step);
    if (mode == "asks-at-exit") ask_at_exit(step);
    std::thread([&app, exit_code, mode] {
      if (mode == "late-task") late_started.wait(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (mode == "held-exit" || mode == "held-step")
        corvane::storage::hand_over(corvane::storage::queue_change(
            std::filesystem::path(std::getenv("HOME")) / "held-exit.txt", {nullptr, "written", false}));
      app.exit(exit_code);
    }).detach();
  };
  int code = corvane::shell::run(std::move(options));
  if (mode == "instance") return code;
  // The Focus Mode shortcut stored after its registration succeeded.
  if (auto s = corvane::shell::get_focus_mode_shortcut())
    std::printf("%s\n", fw::platform::to_string(*s).c_str());
  // As the product's main ends, with a code of its own to see it kept.
  if (mode == "end-at-once") return corvane::shell::end_after_run(4);
  if (mode == "late-writes") return corvane::shell::end_after_run(code);
  return code;
}
