#pragma once
// Starting the application when the user logs in: one per-user entry that
// exists while launch at login is on.
#include <expected>
#include <memory>
#include <string>

#include "fw/platform/known_folders.hpp"

namespace fw::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Creates or replaces the entry that starts `executable` (no arguments).
  // Answers the entry's command text.
  virtual std::expected<std::string, std::string> enable(const std::filesystem::path& executable) = 0;
  // Removes the entry: true when one was removed, false when there was none.
  virtual std::expected<bool, std::string> disable() = 0;
  virtual bool is_enabled() = 0;
};

// `<config>/autostart/<id>.desktop`, with the config folder asked for on
// every call.
std::shared_ptr<Autostart> make_xdg_autostart(std::shared_ptr<KnownFolders> folders, std::string id,
                                              std::string display_name);

}  // namespace fw::platform
