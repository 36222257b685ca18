/*
 * Keeps the Hue bridge address and user name in one JSON file below the config directory. The user
 * name passes through the secret store both ways, protected before a save and revealed after a
 * load, while the address is written as given. No state is held between calls: each function works
 * out the path again.
 */
#include "hue/config.hpp"

#include <filesystem>

#include "log.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::hue {

std::expected<std::string, std::string> hue_config_path() {
  auto config = storage::known_folders()->config();
  if (!config) return std::unexpected(std::string("Failed to get config directory"));
  return (*config / "vessrin-pro" / "hue_config.json").string();
}

std::optional<SavedHueConfig> load_saved_hue_config() {
  auto path = hue_config_path();
  if (!path) return std::nullopt;
  auto loaded = storage::load_json_file<SavedHueConfig>(*path);
  // Two layers to unwrap, the load and the value inside it; either one empty reads as nothing
  // saved.
  if (!loaded || !*loaded) return std::nullopt;
  SavedHueConfig saved = std::move(**loaded);
  // A protected key that no longer turns back (another user, a lost key file) reads as absent.
  auto username = storage::secrets().reveal(saved.username);
  if (!username) return std::nullopt;
  saved.username = std::move(*username);
  return saved;
}

storage::pending_write save_hue_config(std::string bridge_ip, std::string username) {
  auto path = hue_config_path();
  if (!path) return storage::pending_write::failed(path.error());
  if (auto made = storage::make_folder(std::filesystem::path(*path).parent_path()); !made)
    return storage::pending_write::failed(made.error());
  auto protected_name = storage::secrets().protect(username);
  if (!protected_name) return storage::pending_write::failed(protected_name.error());
  auto saved = storage::save_json_file(*path, SavedHueConfig{std::move(bridge_ip), std::move(*protected_name)});
  // The path is copied into the callback, which may run after this function has returned.
  saved.on_success([where = *path] { hue_log().info("Saved Hue credentials to {}", where); });
  return saved;
}

void delete_hue_config() {
  auto path = hue_config_path();
  if (!path) return;
  storage::hand_over(storage::remove_file(*path));
}

}  // namespace corvane::hue
