// The automation commands and the reward mappings. Each change holds the
// file's lock from its load to the queueing of its write, so two changes
// cannot lose one another, and a load that fails writes nothing; the reply
// follows the write without holding the lock.
#include <algorithm>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "automations_log.hpp"
#include "dispatch/commands_thread.hpp"
#include "commands/automations/automations.hpp"
#include "commands/automations/automations_file.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::automations {
namespace {

// The reply: the list as changed once its write is done.
storage::after_write<ConfigResult> answer(storage::pending_write written, std::vector<Automation> list) {
  return written.reply([list = std::move(list)](const storage::write_result& w) -> ConfigResult {
    if (!w) return std::unexpected(w.error());
    return AutomationsConfig{list};
  });
}

template <class Change>
storage::after_write<ConfigResult> change_automations(Change change,
                                                     std::optional<storage::pending_write>* queued = nullptr) {
  auto lock = storage::lock_file(automations_path());
  auto list = load_automations();
  if (!list) return answer(storage::pending_write::failed(std::move(list.error())), {});
  change(*list);
  auto written = save_automations(*list);
  if (queued) *queued = written;
  return answer(std::move(written), std::move(*list));
}

// A deleted automation's combination would stay grabbed system-wide: let go
// once the deletion is on disk, never when it is refused. Not when the
// automation is back in the file by then (saved again since).
void release_once_deleted(const std::string& automation_id) {
  if (auto list = load_automations())
    if (std::any_of(list->begin(), list->end(), [&](const Automation& a) { return a.id == automation_id; })) return;
  if (auto released = release_automation_shortcut(automation_id); !released)
    automations_log().warn("[Automations] Failed to release hotkey of deleted automation '{}': {}",
                           log::outside(automation_id), released.error());
}

// The automation's name and steps through their rules, as saved or as listed
// (Reader::noting); what `stored` holds already stays.
void read_automation(rules::Reader& r, Automation& automation, const Automation* stored) {
  r.text(automation.name, rules::automation_name, stored ? &stored->name : nullptr);
  for (auto& step : automation.steps) {
    const AutomationStep* was = nullptr;
    if (stored)
      for (const auto& s : stored->steps)
        if (s.id == step.id) was = &s;
    const StepConfig* cfg = was ? &was->config : nullptr;
    r.text(step.config.scene_name, rules::obs_name, cfg ? &cfg->scene_name : nullptr)
        .text(step.config.source_name, rules::obs_name, cfg ? &cfg->source_name : nullptr)
        .text(step.config.filter_name, rules::obs_name, cfg ? &cfg->filter_name : nullptr)
        .text(step.config.input_name, rules::obs_name, cfg ? &cfg->input_name : nullptr)
        .lines(step.config.chat_message, rules::chat_message, cfg ? &cfg->chat_message : nullptr)
        .number(step.config.hue, rules::hue, cfg ? &cfg->hue : nullptr)
        .number(step.config.saturation, rules::percent, cfg ? &cfg->saturation : nullptr)
        .number(step.config.brightness, rules::percent, cfg ? &cfg->brightness : nullptr)
        .number(step.config.duration_seconds, rules::revert_seconds, cfg ? &cfg->duration_seconds : nullptr)
        .number(step.config.wait_ms, rules::wait_milliseconds, cfg ? &cfg->wait_ms : nullptr)
        .number(step.delay_ms, rules::wait_milliseconds, was ? &was->delay_ms : nullptr);
  }
}

}  // namespace

ConfigResult get_automations() {
  auto list = load_automations();
  if (!list) return std::unexpected(std::move(list.error()));
  // Read each time: said once all the same.
  for (auto automation : *list) {
    auto noting = rules::Reader::noting("the automation " + automation.id + " in " + automations_path().string());
    read_automation(noting, automation, nullptr);
  }
  return AutomationsConfig{std::move(*list)};
}

storage::after_write<ConfigResult> save_automation(Automation automation) {
  // What the file holds already stays, refused or not by today's rules.
  const auto list = load_automations();
  const Automation* stored = nullptr;
  if (list)
    for (const auto& a : *list)
      if (a.id == automation.id) stored = &a;
  rules::Reader r;
  read_automation(r, automation, stored);
  if (r.refusal()) return storage::answered(ConfigResult(std::unexpected(*r.refusal())));
  // A combination that could never be registered is not kept either.
  if (automation.hotkey)
    if (auto refused = hotkey::stored_refusal(*automation.hotkey, stored && stored->hotkey ? *stored->hotkey : ""))
      return storage::answered(ConfigResult(std::unexpected(*refused)));
  return change_automations([&](std::vector<Automation>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == automation.id; });
    if (it != list.end()) *it = std::move(automation);
    else list.push_back(std::move(automation));
  });
}

storage::after_write<ConfigResult> delete_automation(std::string automation_id) {
  std::optional<storage::pending_write> queued;
  auto result = change_automations(
      [&](std::vector<Automation>& list) {
        std::erase_if(list, [&](const Automation& a) { return a.id == automation_id; });
      },
      &queued);
  // Off the writer's thread (it must not wait on the shortcut service), in
  // order with the commands.
  if (queued)
    queued->on_success(
        [automation_id] { dispatch::post_command([automation_id] { release_once_deleted(automation_id); }); });
  return result;
}

storage::after_write<ConfigResult> toggle_automation(std::string automation_id, bool enabled) {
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

storage::after_write<Done> save_automation_reward_mapping(std::string reward_id, std::string automation_id) {
  const auto path = reward_automation_mappings_path();
  auto lock = storage::lock_file(path);
  auto mappings = load_reward_automation_mappings();
  if (!mappings) return storage::pending_write::failed(std::move(mappings.error())).reply();
  mappings->mappings[reward_id] = automation_id;
  auto text = storage::encode_pretty(*mappings);
  if (!text) return storage::pending_write::failed("Failed to serialize mappings: " + text.error()).reply();
  auto written = storage::write_text_file(path, *text).prefixed("Failed to write mappings: ");
  written.on_success([reward_id, automation_id] {
    log::print_progress(
        fmt::format("🔗 [Automations] Mapped reward '{}' to automation '{}'", reward_id, automation_id));
  });
  return written.reply();
}

std::optional<std::string> get_automation_for_reward(const std::string& reward_id) {
  auto mappings = load_reward_automation_mappings();
  if (!mappings) return std::nullopt;
  auto it = mappings->mappings.find(reward_id);
  if (it == mappings->mappings.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::automations
