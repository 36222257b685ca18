// Corvane for the real-window tests: the product's start-up with a window
// WebKitWebDriver may drive. Never installed or shipped; the release
// executable has no way to turn automation on.
//
// Nothing leaves for a browser: every address the product would open (the
// Twitch sign-in, links, "open in a new window") is appended as one line to
// $HOME/corvane-e2e-opened.txt, and the tests follow it themselves. Message
// dialogs (alert, confirm) are answered "Ok" at once and their texts appended,
// one line each, to $HOME/corvane-e2e-dialogs.txt.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/exit_cleanup.hpp"
#include "app/start.hpp"
#include "commands/settings/system.hpp"
#include "config/app_context.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/dialogs.hpp"
#include "fw/plugins.hpp"
#include "tools/service_options.hpp"

namespace {

constexpr const char* kOpenedFile = "corvane-e2e-opened.txt";
constexpr const char* kDialogsFile = "corvane-e2e-dialogs.txt";

// Appends one line to a file in the test home.
class LineFile {
 public:
  explicit LineFile(const char* name) : name_(name) {}
  std::expected<void, std::string> append(const std::string& line) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
    std::lock_guard lock(mutex_);
    std::ofstream out(std::string(home) + "/" + name_, std::ios::app);
    out << line << '\n';
    out.flush();
    if (!out) return std::unexpected(std::string("could not write ") + name_);
    return {};
  }

 private:
  const char* name_;
  std::mutex mutex_;
};

class RecordingOpener : public fw::platform::Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override { return file_.append(url); }
  std::expected<std::unique_ptr<fw::platform::PrivatePage>, std::string> open_url_privately(
      const std::string& url) override {
    if (auto written = file_.append(url); !written) return std::unexpected(written.error());
    return std::make_unique<fw::platform::PrivatePage>();
  }
  std::expected<void, std::string> reveal(const std::string& path) override { return file_.append("reveal " + path); }

 private:
  LineFile file_{kOpenedFile};
};

class RecordingDialogs : public fw::platform::Dialogs {
 public:
  void message(const fw::platform::MessageOptions& options, std::function<void(int)> done) override {
    (void)file_.append(options.message);
    done(0);
  }
  void open(const fw::platform::OpenOptions&, std::function<void(std::vector<std::string>)> done) override {
    done({});
  }

 private:
  LineFile file_{kDialogsFile};
};

void print_usage(std::FILE* to) {
  std::fputs("usage: corvane-e2e [--automation] [--endpoint NAME=URL]... [--ca-file PATH] [--speech-wav FILE] [--sign-in-wait MS]\n"
             "  --automation         let WebKitWebDriver drive every window\n",
             to);
  std::fputs(corvane::tools::kServiceOptionsHelp, to);
  std::fprintf(to, "  Addresses the product would open are appended to $HOME/%s instead,\n", kOpenedFile);
  std::fprintf(to, "  message dialogs are answered Ok and their texts appended to $HOME/%s.\n", kDialogsFile);
}

}  // namespace

int main(int argc, char** argv) {
  // As the product's own start: the pages run in the same script engine set-up.
  fw::prepare_webkit_process();
  fw::WebkitHostOptions host_options;
  host_options.automation_name = "corvane-e2e";
  host_options.software_rendering = true;
  host_options.ephemeral = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) host_options.automation = true;
    else if (std::strcmp(argv[i], "--help") == 0) {
      print_usage(stdout);
      return 0;
    } else if (!corvane::tools::take_service_option(argc, argv, i)) {
      print_usage(stderr);
      return 2;
    }
  }

  auto opener = std::make_shared<RecordingOpener>();
  corvane::settings::set_opener(opener);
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
      [opener] { return std::make_unique<fw::OpenerPlugin>(opener); },
      [] { return std::make_unique<fw::DialogPlugin>(std::make_shared<RecordingDialogs>()); },
  };
  // Ends as the product does.
  return corvane::shell::end_after_run(corvane::shell::run(std::move(options)));
}
