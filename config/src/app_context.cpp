/*
 * Fills one fw::Context from constants, the build's updater settings and the caller's asset set.
 * The overload without arguments only supplies the embedded assets, so both routes give the same
 * identity, window, permissions and origins.
 */
#include "config/app_context.hpp"

#include <string>

#include "config/version.hpp"
#include "fw/updater/build_settings.hpp"

namespace corvane {

fw::Context build_app_context(fw::AssetSet assets) {
  fw::Context c;
  c.product_name = "Corvane";
  c.version = std::string(kVersion);
  c.identifier = "app.corvane.pro";
  c.description = "Voice-controlled stream command center";
  c.authors = "Corvane Pro";
  c.package_name = "corvane-pro";
  c.dev_url = "http://localhost:1420/";

  fw::WindowConfig& w = c.main_window;
  w.label = "main";
  w.title = "Corvane";
  w.url = "index.html";
  w.width = 1280;
  w.height = 800;
  w.min_width = 1024;
  w.min_height = 600;
  w.centered = true;
  // The window is configured hidden, so other code has to show it before a user sees it.
  w.visible = false;

  c.window_icon = default_window_icon();

  fw::Json updater = fw::Json::object();
  updater["endpoints"] = fw::Json::array({std::string(fw::updater::kBuildEndpoint)});
  updater["pubkey"] = std::string(fw::updater::kBuildPubkey);
  updater["windows"] = {{"installMode", "passive"}};
  c.plugin_settings = fw::Json::object();
  c.plugin_settings["updater"] = std::move(updater);

  c.assets = std::move(assets);
  c.permissions = interface_permissions();
  c.scheme = "corvane";
  // The overlay (9876), watch (9877) and mouse-tracker (9878) servers on their default ports.
  for (const char* host : {"http://127.0.0.1:", "http://localhost:"})
    for (int port : {9876, 9877, 9878}) c.overlay_origins.push_back(host + std::to_string(port));
  // Two host spellings times three ports have added six overlay origins; a server on another port
  // needs its number in that inner list.
  return c;
}

fw::Context build_app_context() { return build_app_context(corvane_embedded_assets()); }

}  // namespace corvane
