#pragma once
// A shared library opened on its first use instead of at start-up: a program
// that links a large library it needs only for some features (the speech
// model's BLAS, say) pays its loading, relocation and start-up threads only
// once that feature runs.
#include <mutex>
#include <string>
#include <vector>

namespace fw::platform {

class LazyLibrary {
 public:
  // The file names are tried in order (a path, then a plain name for the system's search).
  explicit LazyLibrary(std::vector<std::string> files) : files_(std::move(files)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name`, opening the library on the first call from any thread.
  // Throws std::runtime_error naming the library and the symbol when either is missing.
  void* symbol(const char* name);

  // Typed: `library.function<decltype(::f)>("f")`.
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  std::vector<std::string> files_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace fw::platform
