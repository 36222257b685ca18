/*
 * Resolves `restart` before restarting the app, so the answer is handed over first.
 */
#include "fw/app.hpp"
#include "fw/plugins.hpp"

namespace fw {

bool ProcessPlugin::handle(App& app, const std::string& function, Invoke& invoke) {
  if (function != "restart") return false;
  invoke.responder.resolve(nullptr);
  app.restart();
  return true;
}

}  // namespace fw
