#pragma once
// The user's well-known folders.
#include <filesystem>
#include <memory>
#include <optional>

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

}  // namespace fw::platform
