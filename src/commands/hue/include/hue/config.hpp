#pragma once
// hue_config.json: the paired bridge, kept in the configuration folder. The
// user name is the bridge's key and is stored protected.
#include <expected>
#include <optional>
#include <string>

#include "hue/records.hpp"
#include "storage/writer.hpp"

namespace corvane::hue {

// The full path of hue_config.json; creates nothing.
std::expected<std::string, std::string> hue_config_path();
// The saved bridge, or nothing; a damaged file reads as absent.
std::optional<SavedHueConfig> load_saved_hue_config();
storage::pending_write save_hue_config(std::string bridge_ip, std::string username);
// Removes the file; every failure is ignored.
void delete_hue_config();

}  // namespace corvane::hue
