#pragma once
// The static application context the framework consumes once at start.
#include <string>

#include "fw/host.hpp"
#include "fw/ipc.hpp"

namespace fw {

struct Context {
  std::string product_name = "Corvane";
  std::string version = "1.0.1";
  std::string identifier;
  WindowConfig main_window;
  Json plugin_settings = Json::object();
};

}  // namespace fw
