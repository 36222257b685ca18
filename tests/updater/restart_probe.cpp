// A stand-in application: updates its own executable and restarts into it.
// Usage: probe <manifest url> <ca file> <pubkey> <marker file>
#include <unistd.h>

#include <fstream>

#include "fw/updater/updater.hpp"

using namespace fw::updater;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::ofstream marker(argv[4], std::ios::app);
  marker << "old build started\n" << std::flush;
  auto settings = parse_settings({{"endpoints", {argv[1]}}, {"pubkey", argv[3]}});
  if (!settings) return (marker << settings.error() << "\n", 3);
  Options options;
  options.ca_file = argv[2];
  options.platform = "linux-x86_64";
  options.product = "Corvane";
  Updater updater(*settings, "1.0.1", options);
  auto update = updater.check();
  if (!update || !*update) return (marker << (update ? "no update" : update.error()) << "\n", 4);
  auto done = updater.download(**update);
  if (!done) return (marker << done.error() << "\n", 5);
  auto installed = updater.install(**update, *done);
  if (!installed) return (marker << installed.error() << "\n", 6);
  marker << "installed: " << (installed->mode == InstallResult::Mode::Replaced ? "replaced" : "staged") << "\n";
  marker.close();
  // What the process restart does: exec the path this process was started from.
  ::execv(running_executable().c_str(), argv);
  return 7;
}
