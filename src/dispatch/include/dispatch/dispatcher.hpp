#pragma once
// The product's invoke handler: exact, case-sensitive name match, then the
// command's binding decodes, injects, calls and replies.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/bindings.hpp"

namespace corvane::dispatch {

class Dispatcher {
 public:
  // Where injected state comes from: the calling app's managed state in the
  // product, a fixed registry in tests.
  using StateSource = std::function<const fw::StateRegistry*(const fw::Invoke&)>;

  Dispatcher(std::shared_ptr<const Bindings> bindings, StateSource states);

  // True when the name is bound (replied, or handed to a started task).
  bool operator()(fw::Invoke&& invoke) const;

  const Bindings& bindings() const { return *bindings_; }

 private:
  std::shared_ptr<const Bindings> bindings_;
  StateSource states_;
};

// Every module's bindings, collected by the build (see CommandModules.cmake).
// Defined in the generated source of corvane::command_surface.
void bind_all_command_modules(Bindings& bindings);
std::vector<std::string> command_module_names();

}  // namespace corvane::dispatch
