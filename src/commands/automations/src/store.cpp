// The automation commands and the reward mappings. Each change holds the
// file's lock from its load to its write, so two changes cannot lose one
// another, and a load that fails writes nothing.
#include <algorithm>

#include "log/log.hpp"
#include "automations_log.hpp"
#include "commands/automations/automations.hpp"
#include "commands/automations/automations_file.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::automations {
namespace {

template <class Change>
ConfigResult change_automations(Change change) {
  auto lock = storage::lock_file(automations_path());
  auto list = load_automations();
  if (!list) return std::unexpected(std::move(list.error()));
  change(*list);
  if (auto w = save_automations(*list); !w) return std::unexpected(std::move(w.error()));
  return AutomationsConfig{std::move(*list)};
}

}  // namespace

ConfigResult get_automations() {
  auto list = load_automations();
  if (!list) return std::unexpected(std::move(list.error()));
  return AutomationsConfig{std::move(*list)};
}

ConfigResult save_automation(Automation automation) {
  return change_automations([&](std::vector<Automation>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == automation.id; });
    if (it != list.end()) *it = std::move(automation);
    else list.push_back(std::move(automation));
  });
}

ConfigResult delete_automation(std::string automation_id) {
  auto result = change_automations([&](std::vector<Automation>& list) {
    std::erase_if(list, [&](const Automation& a) { return a.id == automation_id; });
  });
  // A deleted automation's combination would stay grabbed system-wide.
  if (result) {
    if (auto released = release_automation_shortcut(automation_id); !released)
      automations_log().warn("[Automations] Failed to release hotkey of deleted automation '{}': {}",
                             log::escaped(automation_id), released.error());
  }
  return result;
}

ConfigResult toggle_automation(std::string automation_id, bool enabled) {
  return change_automations([&](std::vector<Automation>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == automation_id; });
    if (it != list.end()) it->enabled = enabled;
  });
}

std::filesystem::path reward_automation_mappings_path() {
  return automations_folder() / "reward_automation_mappings.json";
}

std::expected<RewardAutomationMappings, std::string> load_reward_automation_mappings() {
  auto loaded = storage::load_json_file<RewardAutomationMappings>(reward_automation_mappings_path());
  if (!loaded) return std::unexpected(loaded.error().text("mappings"));
  return loaded->value_or(RewardAutomationMappings{});
}

Done save_automation_reward_mapping(std::string reward_id, std::string automation_id) {
  const auto path = reward_automation_mappings_path();
  auto lock = storage::lock_file(path);
  auto mappings = load_reward_automation_mappings();
  if (!mappings) return std::unexpected(std::move(mappings.error()));
  mappings->mappings[reward_id] = automation_id;
  auto text = storage::encode_pretty(*mappings);
  if (!text) return std::unexpected("Failed to serialize mappings: " + text.error());
  if (auto w = storage::write_text_file(path, *text); !w) return std::unexpected("Failed to write mappings: " + w.error());
  storage::print_progress(fmt::format("🔗 [Automations] Mapped reward '{}' to automation '{}'", reward_id, automation_id));
  return {};
}

std::optional<std::string> get_automation_for_reward(const std::string& reward_id) {
  auto mappings = load_reward_automation_mappings();
  if (!mappings) return std::nullopt;
  auto it = mappings->mappings.find(reward_id);
  if (it == mappings->mappings.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::automations
