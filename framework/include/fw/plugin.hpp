#pragma once
// A framework plugin serves the calls "plugin:<namespace>|<function>".
#include <string>
#include <string_view>

#include "fw/ipc.hpp"

namespace fw {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The namespace, e.g. "dialog", "opener", "global-shortcut".
  virtual std::string_view name() const = 0;
  // Called once when the plugin is added to a built app.
  virtual void setup(App&) {}
  // Serves one allowed call. Answers false when the function is not
  // implemented here; the router then rejects with "not supported".
  virtual bool handle(App& app, const std::string& function, Invoke& invoke) = 0;
  // Called on exit, in reverse order of adding.
  virtual void shutdown(App&) {}
};

}  // namespace fw
