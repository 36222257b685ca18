#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw/platform/known_folders.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

std::string error_text(int e) { return std::strerror(e); }

// A folder of this user that no one else can open; never followed through a link.
std::expected<void, std::string> private_folder(const fs::path& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot make " + dir.string() + ": " + error_text(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

// $XDG_RUNTIME_DIR is the session's to make; the usual fallback is ours.
std::expected<fs::path, std::string> runtime_folder() {
  std::string why;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/') {
    if (auto ok = private_folder(v, false)) return fs::path(v);
    else why = ok.error() + "; ";
  }
  const fs::path fallback = "/tmp/runtime-" + std::to_string(::geteuid());
  if (auto ok = private_folder(fallback, true); !ok) return std::unexpected(why + ok.error());
  return fallback;
}

}  // namespace

std::expected<fs::path, std::string> app_runtime_folder() {
  auto runtime = runtime_folder();
  if (!runtime) return std::unexpected(runtime.error());
  auto exe = current_executable();
  if (!exe || exe->filename().empty()) return std::unexpected(std::string("this program's executable is not known"));
  const fs::path dir = *runtime / exe->filename();
  if (auto ok = private_folder(dir, true); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace fw::platform
