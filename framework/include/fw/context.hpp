#pragma once
// The static application context the framework consumes once at start.
#include <cstdint>
#include <string>
#include <vector>

#include "fw/assets.hpp"
#include "fw/host.hpp"
#include "fw/ipc.hpp"
#include "fw/permissions.hpp"

namespace fw {

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct Context {
  std::string product_name = "Corvane";
  std::string version = "1.0.1";
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
  std::string dev_url;  // the interface's development server (development builds only)
  WindowConfig main_window;
  Icon window_icon;
  // Plugin settings by plugin name, e.g. "updater".
  Json plugin_settings = Json::object();
  AssetSet assets;
  PermissionTable permissions;
  // The pages' own scheme: pages load from "<scheme>://localhost/".
  std::string scheme = "corvane";
};

}  // namespace fw
