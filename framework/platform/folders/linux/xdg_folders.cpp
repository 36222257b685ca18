/*
 * Finds the user's folders from environment variables, with the password database behind $HOME,
 * and the program's path from /proc. XdgKnownFolders keeps no state: its methods call home or xdg
 * afresh, so a changed variable shows at the next call. Nothing here creates a folder or checks
 * that one exists.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "fw/platform/known_folders.hpp"

namespace fw::platform {
namespace {

std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A zero result with found null means there is no entry for this uid, so both are tested. pw_dir
  // points into buf, so the path must be built before buf goes out of scope.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg(const char* variable, const char* under_home) {
  // A relative value counts as unset: XDG_DATA_HOME=data with home /home/u gives
  // /home/u/.local/share.
  if (const char* v = std::getenv(variable); v && *v && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / under_home;
}

class XdgKnownFolders : public KnownFolders {
 public:
  std::optional<std::filesystem::path> profile() override { return home(); }
  std::optional<std::filesystem::path> app_data() override { return xdg("XDG_DATA_HOME", ".local/share"); }
  std::optional<std::filesystem::path> config() override { return xdg("XDG_CONFIG_HOME", ".config"); }
};

}  // namespace

std::shared_ptr<KnownFolders> make_xdg_known_folders() { return std::make_shared<XdgKnownFolders>(); }

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  // Once an update renamed a new build over the file, the link names the old
  // inode with this suffix; the path itself is the program to start.
  std::string text = path.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

}  // namespace fw::platform
