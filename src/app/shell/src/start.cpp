#include "app/start.hpp"

#include <pthread.h>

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
#include "fw/runtime.hpp"
#include "state/app_state.hpp"

namespace corvane::shell {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// A termination signal (a session's logout, a supervisor's stop, Ctrl+C)
// ends the run the ordinary way, so the exit steps run and write what is
// still queued. Once one has come, the next ends the process at once.
void exit_on_termination_signals(fw::App& app) {
  auto signals = std::make_shared<boost::asio::signal_set>(fw::Runtime::global().io(), SIGTERM, SIGINT);
  signals->async_wait([signals, &app](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    signals->clear(ignored);  // back to the default action
    app.exit(0);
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
  return [dispatcher](fw::Invoke&& invoke) { return (*dispatcher)(std::move(invoke)); };
}

bool run_on_big_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_setname_np(thread, "context-build");
  pthread_join(thread, nullptr);
  return true;
}

int run(StartOptions options) {
  log::init();
  // The first activity, so the last one stopped: once its workers are joined
  // no task (an async command, a feature's loop) can run on into the
  // application's destruction; a task in a wait is never resumed.
  background::add("the async runtime", [] { fw::Runtime::global().shutdown(); });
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
  if (options.on_built) options.on_built(**app);
  exit_on_termination_signals(**app);
  return (*app)->run([](fw::App& a, fw::RunEvent event) { on_run_event(a, event); });
}

}  // namespace corvane::shell
