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

// What the product tells the framework about itself; the framework knows no
// product of its own.
struct Context {
  std::string product_name;
  std::string version;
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
  std::string scheme;
  // The local servers the pages may frame, fetch from and show images of
  // ("http://127.0.0.1:9876"); the page policy and the navigation check let
  // exactly these through.
  std::vector<std::string> overlay_origins;
};

}  // namespace fw
