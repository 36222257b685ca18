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

std::expected<struct stat, std::string> look(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  return st;
}

// A folder of this user that no one else can open; never followed through a link.
std::expected<void, std::string> private_folder(const fs::path& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot make " + dir.string() + ": " + error_text(errno));
  auto st = look(dir);
  if (!st) return std::unexpected(st.error());
  if ((st->st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

// A folder of this user in which no one else can make or swap a name.
std::expected<void, std::string> own_folder(const fs::path& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot make " + dir.string() + ": " + error_text(errno));
  auto st = look(dir);
  if (!st) return std::unexpected(st.error());
  if ((st->st_mode & 022) != 0) return std::unexpected(dir.string() + " is writable by other users");
  return {};
}

// Why $XDG_RUNTIME_DIR, set, is not this user's alone.
std::optional<std::string> xdg_refusal() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (!v || !*v) return std::nullopt;
  if (v[0] != '/') return std::string("XDG_RUNTIME_DIR is not an absolute path");
  if (auto ok = private_folder(v, false); !ok) return ok.error();
  return std::nullopt;
}

std::expected<fs::path, std::string> home_runtime_folder();

// $XDG_RUNTIME_DIR is the session's to make. Without it, a folder under the
// user's home: a fixed name in a shared place (/tmp) another user could make first.
std::expected<fs::path, std::string> runtime_folder() {
  std::string why;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) {
    if (auto refused = xdg_refusal()) why = *refused + "; ";
    else return fs::path(v);
  }
  auto home = home_runtime_folder();
  if (!home) return std::unexpected(why + home.error());
  return home;
}

std::expected<fs::path, std::string> home_runtime_folder() {
  auto home = make_xdg_known_folders()->profile();
  if (!home || !home->is_absolute()) return std::unexpected(std::string("this user's home folder is not known"));
  const fs::path cache = *home / ".cache";
  const fs::path fallback = cache / "runtime";
  if (auto ok = own_folder(*home, false); !ok) return std::unexpected(ok.error());
  if (auto ok = own_folder(cache, true); !ok) return std::unexpected(ok.error());
  if (auto ok = private_folder(fallback, true); !ok) return std::unexpected(ok.error());
  return fallback;
}

// Whether no one but this user (or root) can swap `dir` or a folder above it:
// each is this user's or root's, and open to others' writes only with the
// sticky bit (as /tmp is).
std::expected<void, std::string> unswappable(const fs::path& dir) {
  for (fs::path at = dir;; at = at.parent_path()) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) return std::unexpected(at.string() + ": " + error_text(errno));
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::unexpected(at.string() + " belongs to another user");
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
      return std::unexpected(at.string() + " is writable by other users");
    if (at == at.parent_path()) return {};
  }
}

// The home's cache where the strict folder cannot be had in an ordinary
// set-up: ".cache" a link of this user's (to a larger disk) to a folder no one
// else can swap, a home its group may write in (no one else can make a
// ".cache" of this user's), a "runtime" of this user's that others may read
// (closed, as nothing of others' can be in it). Never another user's folder
// or link, nor one others may write in: nor a home others may write in,
// where another user could move ".cache" aside between two starts.
std::expected<fs::path, std::string> lenient_home_runtime_folder() {
  auto home = make_xdg_known_folders()->profile();
  if (!home || !home->is_absolute()) return std::unexpected(std::string("this user's home folder is not known"));
  struct stat st{};
  if (::stat(home->c_str(), &st) != 0) return std::unexpected(home->string() + ": " + error_text(errno));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::unexpected(home->string() + " belongs to another user");
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return std::unexpected(home->string() + " is writable by other users");
  fs::path cache = *home / ".cache";
  if (::lstat(cache.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return std::unexpected(cache.string() + " is a link of another user");
    std::error_code ec;
    const fs::path target = fs::canonical(cache, ec);
    if (ec) return std::unexpected(cache.string() + ": " + ec.message());
    if (auto ok = own_folder(target, false); !ok) return std::unexpected(ok.error());
    if (auto ok = unswappable(target); !ok) return std::unexpected(ok.error());
    cache = target;
  } else if (auto ok = own_folder(cache, true); !ok) {
    return std::unexpected(ok.error());
  }
  const fs::path fallback = cache / "runtime";
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot make " + fallback.string() + ": " + error_text(errno));
  auto found = look(fallback);
  if (!found) return std::unexpected(found.error());
  if ((found->st_mode & 022) != 0) return std::unexpected(fallback.string() + " is writable by other users");
  if ((found->st_mode & 077) != 0 && ::chmod(fallback.c_str(), 0700) != 0)
    return std::unexpected("cannot close " + fallback.string() + ": " + error_text(errno));
  return fallback;
}

// "<runtime>/<executable name>", private.
std::expected<fs::path, std::string> program_folder(std::expected<fs::path, std::string> runtime) {
  if (!runtime) return std::unexpected(runtime.error());
  auto exe = current_executable();
  if (!exe || exe->filename().empty()) return std::unexpected(std::string("this program's executable is not known"));
  const fs::path dir = *runtime / exe->filename();
  if (auto ok = private_folder(dir, true); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace

std::optional<std::string> refused_runtime_folder() { return xdg_refusal(); }

std::expected<fs::path, std::string> app_runtime_folder() { return program_folder(runtime_folder()); }

std::expected<fs::path, std::string> app_home_runtime_folder() { return program_folder(home_runtime_folder()); }

std::vector<std::expected<fs::path, std::string>> app_instance_folders() {
  std::vector<std::expected<fs::path, std::string>> folders;
  auto home = app_home_runtime_folder();
  if (!home) {
    auto lenient = program_folder(lenient_home_runtime_folder());
    home = lenient ? std::move(lenient) : std::unexpected(home.error() + "; " + lenient.error());
  }
  folders.push_back(std::move(home));
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) {
    if (auto refused = xdg_refusal()) folders.push_back(std::unexpected(*refused));
    else folders.push_back(program_folder(fs::path(v)));
  }
  return folders;
}

}  // namespace fw::platform
