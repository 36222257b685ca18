// A stand-in application on the real framework: the updater and process
// plugins behind the router, driven by invokes as the interface sends them.
// It updates its own executable and asks for "plugin:process|restart".
// Usage: probe <manifest url> <ca file> <pubkey> <marker file>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"
#include "fw/updater/updater_plugin.hpp"

namespace {

// Runs a headless application that checks for an update, installs it over itself and asks for a
// restart, noting its steps in the marker file. The steps are chained by callbacks: the answer to
// check starts download_and_install, whose answer starts the restart. The marker lines and the
// exit code tell how far it got: 2 for wrong arguments, 3 for a failed build, 4 for a failed
// command, 5 for no update, 9 when this build starts a second time.
std::string marker_path;

// Opens in append mode and closes on each call, so a line is handed to the file before a restart
// replaces the process, and lines of an earlier run stay.
void note(const std::string& line) { std::ofstream(marker_path, std::ios::app) << line << "\n"; }

// A missing marker file reads as empty text and gives false, as on a first start.
bool already_installed() {
  std::ifstream in(marker_path);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.find("installed:") != std::string::npos;
}

// The answer is posted to the host, so then and the exit run from its queue and not inside the
// dispatch. The app is captured by reference and must outlive the call.
void call(fw::App& app, const std::string& command, fw::Json args, std::function<void(fw::Json)> then) {
  app.dispatch(fw::make_invoke(&app, fw::Caller{}, command, std::move(args), [&app, command, then](bool ok, fw::Json v) {
    app.host().post([&app, command, then, ok, v] {
      if (ok) return then(v);
      note(command + " failed: " + v.dump());
      app.exit(4);
    });
  }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  // Must be set before the first note or already_installed, which both use this path.
  marker_path = argv[4];
  // Restarting into this same old build would loop: say so and stop.
  if (already_installed()) return (note("old build started again"), 9);
  note("old build started");

  fw::Context context;
  context.version = "1.0.1";
  for (const char* fn : {"check", "download", "install", "download_and_install"})
    context.permissions.allowed[std::string("plugin:updater|") + fn] = {fw::Grant{}};
  context.permissions.allowed["plugin:process|restart"] = {fw::Grant{}};
  fw::Json settings = {{"endpoints", {argv[1]}}, {"pubkey", argv[3]}, {"windows", {{"installMode", "passive"}}}};
  fw::updater::Options options;
  options.ca_file = argv[2];
  options.platform = "linux-x86_64";
  options.product = "Corvane";

  auto built = fw::Builder()
                   .host(std::make_unique<fw::HeadlessHost>())
                   .setup([&](fw::App& app) -> std::expected<void, std::string> {
                     auto updater = fw::updater::make_updater_plugin(settings, app.context().version, options);
                     if (!updater) return std::unexpected(updater.error());
                     if (auto added = app.add_plugin(std::move(*updater)); !added) return added;
                     if (auto added = app.add_plugin(std::make_unique<fw::ProcessPlugin>()); !added) return added;
                     app.listen(std::string(fw::updater::kProgressEvent), [](const fw::Json& e) {
                       // Progress events can come many times in a download, so they are left out
                       // of the marker.
                       if (e["event"] != "Progress") note("progress: " + e["event"].get<std::string>());
                     });
                     // Runs during setup, after both plugins are added, since the chain calls
                     // commands of both.
                     call(app, "plugin:updater|check", fw::Json::object(), [&app](fw::Json update) {
                       if (update.is_null()) return (note("no update"), app.exit(5));
                       note("offered " + update["version"].get<std::string>() + " over " +
                            update["currentVersion"].get<std::string>());
                       // The rid from the check's answer tells the updater which offered update to
                       // install.
                       call(app, "plugin:updater|download_and_install", {{"rid", update["rid"]}}, [&app](fw::Json r) {
                         // Has to be written before the restart is asked for: already_installed
                         // looks for this text on the next start.
                         note("installed: " + r["mode"].get<std::string>());
                         call(app, "plugin:process|restart", fw::Json::object(), [](fw::Json) {});
                       });
                     });
                     return {};
                   })
                   .build(std::move(context));
  if (!built) return (note("build failed: " + built.error()), 3);
  return (*built)->run();
}
