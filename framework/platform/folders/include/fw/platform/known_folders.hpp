#pragma once
// The user's well-known folders.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The user's profile (home) folder.
  virtual std::optional<std::filesystem::path> profile() = 0;
  // Where per-user application data lives (roaming app data; XDG data home).
  virtual std::optional<std::filesystem::path> app_data() = 0;
  // Where per-user configuration lives (XDG config home).
  virtual std::optional<std::filesystem::path> config() = 0;
};

// $HOME (else the password database), $XDG_DATA_HOME (else ~/.local/share),
// $XDG_CONFIG_HOME (else ~/.config); relative XDG values are ignored as the
// XDG rules say. Read on every call.
std::shared_ptr<KnownFolders> make_xdg_known_folders();

// The running program's full path (/proc/self/exe), also after an update
// replaced the file it was started from.
std::expected<std::filesystem::path, std::string> current_executable();

// This user's private folder for the running program, for files no other
// local user may reach (pages handed to the browser, a stand-in instance
// lock): "<runtime folder>/<executable name>". The runtime folder is
// $XDG_RUNTIME_DIR when it is this user's alone, else "<home>/.cache/runtime"
// (made when missing): never a fixed name in a shared folder, which another
// user could make first. The home and its ".cache" must be this user's and
// closed to others' writes; the runtime folders this user's, real folders (not
// links) and closed to everyone else; missing ones are made with mode 0700.
// Why there is none, in words, when none can be used. Read on every call.
std::expected<std::filesystem::path, std::string> app_runtime_folder();

// The same folder under the home ("<home>/.cache/runtime/<executable name>",
// checked and made the same way) whatever $XDG_RUNTIME_DIR says: for what
// every start must find in one place (the stand-in instance lock).
std::expected<std::filesystem::path, std::string> app_home_runtime_folder();

// Where a stand-in instance lock may be held, in the order every start tries
// them: the folder under the home (`app_home_runtime_folder`, else the same
// under the home's cache where ".cache" is a link of this user's, the home
// is open to its group's writes, or "runtime" to others' reads, which is
// then closed), then $XDG_RUNTIME_DIR's folder when it is set and this
// user's alone. Each the folder, or why it cannot be used.
std::vector<std::expected<std::filesystem::path, std::string>> app_instance_folders();

// Why $XDG_RUNTIME_DIR is set but not used (not this user's alone), for the log.
std::optional<std::string> refused_runtime_folder();

}  // namespace fw::platform
