// Corvane: the window, the built-in interface and every command.
#include "app/exit_cleanup.hpp"
#include "app/start.hpp"
#include "config/app_context.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"

int main() {
  fw::prepare_webkit_process();
  corvane::shell::StartOptions options;
  // Passed as functions, like the plugins below, so neither the context nor a plugin is built
  // until its function is called.
  options.build_context = [] { return corvane::build_app_context(); };
  options.single_instance = true;
  options.builder_plugins = {
      [] { return std::make_unique<fw::OpenerPlugin>(); },
      [] { return std::make_unique<fw::DialogPlugin>(); },
  };
  // end_after_run starts once run has returned, and its answer is the exit code.
  return corvane::shell::end_after_run(corvane::shell::run(std::move(options)));
}
