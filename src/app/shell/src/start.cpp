#include "app/start.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "app/background.hpp"
#include "app/exit_cleanup.hpp"
#include "log/log.hpp"
#include "fw/app_handle.hpp"
#include "fw/platform/instance.hpp"
#include "fw/platform/known_folders.hpp"
#include "fw/platform/opener.hpp"
#include "fw/platform/thread_name.hpp"
#include "fw/platform/threads.hpp"
#include "fw/runtime.hpp"
#include "state/app_state.hpp"

namespace corvane::shell {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// How long a start waits for a running copy that holds the lock but does not
// answer yet (just starting, or still exiting).
constexpr std::chrono::seconds kInstancePatience{10};

// False when a running copy was asked to show its window: this start ends
// there. Else `instance` is the lock this start holds, or none when there is
// no folder to hold one in.
bool claim_single_instance(std::shared_ptr<fw::platform::InstanceLock>& instance) {
  using Outcome = fw::platform::InstanceClaim::Outcome;
  auto claim = fw::platform::claim_instance(kInstancePatience);
  switch (claim.outcome) {
    case Outcome::AskedRunning:
      log::shell()->info("Corvane is already running (PID {}): asked it to show its window", claim.running_pid);
      return false;
    case Outcome::NoAnswer:
      fatal("Corvane is already running but does not answer: not starting a second copy. End it, then start again.");
    case Outcome::RunningUnasked:
      fatal(fmt::format("Corvane is already running (PID {}) but cannot be asked to show its window (no instance "
                        "lock: {}): not starting a second copy. Switch to its window, or end it and start again.",
                        claim.running_pid, log::outside_text(claim.reason)));
    case Outcome::NoFolder:
      log::warn_by_default(log::shell(), fmt::format("No instance lock ({}): another start will not find this one",
                                                     log::outside_text(claim.reason)));
      return true;
    case Outcome::Holder:
      if (!claim.in_folder.empty())
        log::warn_by_default(log::shell(), fmt::format("The instance name is taken ({}): holding the instance lock "
                                                       "in the folder under the home instead",
                                                       log::outside(claim.in_folder)));
      if (!claim.reason.empty())
        log::shell()->warn("The instance socket is not answered ({}): another start will not find this one",
                           claim.reason);
      break;
  }
  instance = std::move(claim.lock);
  return true;
}

// On the main thread: another start asked for the window.
void show_and_raise_main_window(fw::App& app) {
  auto& host = app.host();
  if (!host.has_window(kMainWindow)) return;
  host.show(kMainWindow);
  host.unminimize(kMainWindow);
  host.set_focus(kMainWindow);
  log::shell()->info("Another start asked for the window: shown and raised");
}

// Held until the process ends, so no other copy starts while this one still
// writes its files on the way out; the socket goes quiet with the exit.
void answer_later_starts(const std::shared_ptr<fw::platform::InstanceLock>& instance, fw::App& app) {
  instance->on_show([handle = fw::handle_of(app)] {
    handle.with([handle](fw::App& a) { a.host().post([handle] { handle.with(show_and_raise_main_window); }); });
  });
  background::add("the instance socket", [instance] { instance->stop_answering(); });
  static auto* kept = new std::shared_ptr<fw::platform::InstanceLock>;  // never destroyed
  *kept = instance;
}

// A termination signal (a session's logout, a supervisor's stop, Ctrl+C)
// ends the run the ordinary way, so the exit steps run and write what is
// still queued. Once one has come, the next ends the process at once.
void exit_on_termination_signals(fw::App& app) {
  auto signals = std::make_shared<boost::asio::signal_set>(fw::Runtime::global().io(), SIGTERM, SIGINT);
  // By handle: the app is gone once its run has ended.
  signals->async_wait([signals, handle = fw::handle_of(app)](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    signals->clear(ignored);  // back to the default action
    handle.with([](fw::App& a) { a.exit(0); });
  });
}

}  // namespace

std::shared_ptr<const dispatch::Bindings> all_bindings() {
  auto b = std::make_shared<dispatch::Bindings>();
  dispatch::bind_all_command_modules(*b);
  return b;
}

fw::InvokeHandler make_invoke_handler(std::shared_ptr<const dispatch::Bindings> bindings) {
  auto dispatcher = std::make_shared<dispatch::Dispatcher>(
      std::move(bindings),
      [](const fw::Invoke& invoke) -> const fw::StateRegistry* { return invoke.app ? &invoke.app->states() : nullptr; });
  return [dispatcher](fw::Invoke&& invoke) {
    // The commands are an intake too: once the exit has begun none is taken.
    if (background::exiting() && dispatcher->bindings().find(invoke.command)) {
      invoke.responder.reject(std::string(background::kExiting));
      return true;
    }
    return (*dispatcher)(std::move(invoke));
  };
}

bool run_on_big_stack(const std::function<void()>& fn) {
  return fw::platform::run_on_thread_with_stack(8 * 1024 * 1024, [&fn] {
    fw::platform::name_this_thread("context-build");
    fn();
  });
}

namespace {

// Pages a killed run handed to the browser go now; the pages of a sign-in
// still waiting at the exit go with the exit.
void tidy_browser_pages() {
  if (auto refused = fw::platform::refused_runtime_folder())
    log::shell()->warn("$XDG_RUNTIME_DIR is not used ({}): the runtime folder is under the home instead", *refused);
  fw::platform::sweep_private_pages();
  background::add("the pages handed to the browser", [] { fw::platform::remove_pending_private_pages(); });
}

}  // namespace

namespace {

// What the teardown after the exit steps times: its start, and the step that
// destroys the run's last parts as they go out of scope.
struct Teardown {
  std::optional<std::chrono::steady_clock::time_point> start;
  std::optional<background::ExitStep> last_parts;
};

int run_app(StartOptions options, const std::shared_ptr<fw::platform::InstanceLock>& instance, Teardown& teardown);

}  // namespace

int run(StartOptions options) {
  log::init();
  std::shared_ptr<fw::platform::InstanceLock> instance;
  if (options.single_instance && !claim_single_instance(instance)) return 0;
  Teardown teardown;
  const int code = run_app(std::move(options), instance, teardown);
  teardown.last_parts.reset();
  {
    // Last, on every road out of a run: whatever the steps since the exit
    // steps' own wait queued, before the process can end under the writer.
    background::ExitStep step("the stored files still queued", background::kSaidByDefault);
    wait_for_queued_writes(kLastWritesBound);
  }
  {
    // Held until the files are written: a copy started now reads them whole.
    background::ExitStep step("the instance name", background::kSaidByDefault);
    instance.reset();
  }
  // What is left is the process's own end.
  if (teardown.start)
    log::shell()->info("⏱️ Teardown after the exit steps done in {} ms",
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             *teardown.start)
                           .count());
  return code;
}

namespace {

int run_app(StartOptions options, const std::shared_ptr<fw::platform::InstanceLock>& instance, Teardown& teardown) {
  // The first activity, so the last one stopped: once its workers are joined
  // no task (an async command, a feature's loop) can run on into the
  // application's destruction; a task in a wait is never resumed.
  background::add("the async runtime", [] { fw::Runtime::global().shutdown(); });
  tidy_browser_pages();
  auto recognizer = std::make_shared<RecognizerHandle>();

  fw::Builder builder;
  for (auto& make : options.builder_plugins)
    if (auto plugin = make()) builder.plugin(std::move(plugin));
  if (options.run_setup_hook) {
    // A failing hook ends the process with "Failed to setup app: " (the framework does that).
    builder.setup([parts = options.setup](fw::App& app) { return setup_hook(app, parts); });
  }
  builder.manage<AppState>(AppState::create());
  builder.manage<RecognizerHandle>(recognizer);
  builder.invoke_handler(make_invoke_handler(all_bindings()));

  std::optional<fw::Context> context;
  bool started = run_on_big_stack([&] {
    try {
      context = options.build_context ? options.build_context() : fw::Context{};
    } catch (const std::exception& e) {
      fatal(std::string("failed to create the generated context: ") + e.what());
    } catch (...) {
      fatal("failed to create the generated context");
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack");

  if (options.make_host) builder.host(options.make_host());
  auto app = builder.build(std::move(*context));
  if (!app) fatal("error while building the application: " + app.error());
  if (instance) answer_later_starts(instance, **app);
  if (options.on_built) options.on_built(**app);
  exit_on_termination_signals(**app);
  // The framework's own part of the exit follows the exit event: its plugins' shutdown.
  std::optional<background::ExitStep> plugins_shutdown;
  const int code = (*app)->run([&plugins_shutdown, &teardown](fw::App& a, fw::RunEvent event) {
    on_run_event(a, event);
    if (event != fw::RunEvent::Exit) return;
    teardown.start = std::chrono::steady_clock::now();
    plugins_shutdown.emplace("the plugins' shutdown", background::kSaidByDefault);
  });
  plugins_shutdown.reset();
  {
    background::ExitStep step("closing the windows and WebKit", background::kSaidByDefault);
    app->reset();
  }
  {
    // The speech models it may hold are the largest part left.
    background::ExitStep step("the speech recognizer", background::kSaidByDefault);
    recognizer.reset();
  }
  // The rest (the context, the builder, the options' hooks) goes as this
  // returns, timed, before the teardown's line: nothing unnamed runs after it.
  if (teardown.start) teardown.last_parts.emplace("the run's last parts", background::kSaidByDefault);
  return code;
}

}  // namespace

}  // namespace corvane::shell
