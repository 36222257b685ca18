#pragma once
// Process start: logger, recognizer handle, builder, managed state, the
// dispatcher, the context built on an 8 MiB thread, the app and its loop.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "dispatch/dispatcher.hpp"
#include "fw/app.hpp"
#include "fw/context.hpp"

namespace corvane::shell {

struct StartOptions {
  // Runs on the context thread; a throw or an error ends the process with 101.
  std::function<fw::Context()> build_context;
  // The window host; the framework's default when empty.
  std::function<std::unique_ptr<fw::Host>()> make_host;
  // Plugins added on the builder (opener, dialog).
  std::vector<std::function<std::unique_ptr<fw::Plugin>()>> builder_plugins;
  SetupParts setup;
  bool run_setup_hook = true;
  // Called once the app is built, before its loop runs (the driver starts its reader here).
  std::function<void(fw::App&)> on_built;
  // One running copy per user (the window program): a start that finds one
  // asks it to show its window and ends with 0, before it touches any port or file.
  bool single_instance = false;
};

// Every command of every built module.
std::shared_ptr<const dispatch::Bindings> all_bindings();
// The invoke handler over `bindings`, injecting the calling app's managed state.
fw::InvokeHandler make_invoke_handler(std::shared_ptr<const dispatch::Bindings> bindings);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when
// the thread could not be created.
bool run_on_big_stack(const std::function<void()>& fn);

// Returns the exit code; fatal start-up errors end the process with 101.
int run(StartOptions options);

}  // namespace corvane::shell
