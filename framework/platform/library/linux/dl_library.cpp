#include "fw/platform/library.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace fw::platform {

void* LazyLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] {
    for (const auto& file : files_) {
      // Local: its symbols never take part in the lookups of the libraries loaded at start-up.
      handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_) return;
      const char* why = dlerror();
      error_ = why ? why : file + ": cannot be opened";
    }
  });
  if (!handle_) throw std::runtime_error("the library " + (files_.empty() ? std::string("?") : files_.back()) + " could not be loaded: " + error_);
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) throw std::runtime_error("the library " + files_.back() + " has no " + name);
  return address;
}

}  // namespace fw::platform
