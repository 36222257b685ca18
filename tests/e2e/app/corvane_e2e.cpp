// Corvane for the real-window tests: the product's start-up with windows
// WebKitWebDriver may drive. Never installed or shipped; the release
// executable has no way to turn automation on.
//   --automation         let a WebDriver session drive every window
//   --endpoint NAME=URL  point the service NAME at URL (a fake of the test)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/start.hpp"
#include "config/app_context.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"
#include "net/endpoints.hpp"

int main(int argc, char** argv) {
  fw::WebkitHostOptions host_options;
  host_options.automation_name = "corvane-e2e";
  host_options.software_rendering = true;
  host_options.ephemeral = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      host_options.automation = true;
    } else if (std::strcmp(argv[i], "--endpoint") == 0 && i + 1 < argc &&
               corvane::net::set_endpoint_from_text(argv[i + 1])) {
      ++i;
    } else {
      std::fprintf(stderr, "corvane-e2e: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  corvane::shell::StartOptions options;
  options.build_context = [] { return corvane::build_app_context(); };
  options.make_host = [host_options]() -> std::unique_ptr<fw::Host> {
    auto host = fw::make_webkit_host(host_options);
    if (!host) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      std::exit(1);
    }
    return std::move(*host);
  };
  options.builder_plugins = {
      [] { return std::make_unique<fw::OpenerPlugin>(); },
      [] { return std::make_unique<fw::DialogPlugin>(); },
  };
  return corvane::shell::run(std::move(options));
}
