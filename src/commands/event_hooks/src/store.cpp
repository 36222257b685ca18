// event_hooks.json, read and written whole through the storage helpers.
#include <algorithm>

#include "commands/automations/automations_file.hpp"
#include "commands/event_hooks/event_hooks.hpp"
#include "storage/files.hpp"

namespace corvane::event_hooks {
namespace {

template <class Change>
HooksResult change_hooks(Change change) {
  const auto path = event_hooks_file_path();
  auto lock = storage::lock_file(path);
  auto loaded = get_event_hooks();
  if (!loaded) return loaded;
  change(loaded->hooks);
  auto text = storage::encode_pretty(*loaded);
  if (!text) return std::unexpected("Failed to serialize event hooks: " + text.error());
  if (auto w = storage::write_text_file(path, *text); !w)
    return std::unexpected("Failed to write event hooks: " + w.error());
  return loaded;
}

auto first_with_id(std::vector<EventHook>& hooks, const std::string& id) {
  return std::find_if(hooks.begin(), hooks.end(), [&](const EventHook& h) { return h.id == id; });
}

}  // namespace

// Beside automations.json, by the same rule.
std::filesystem::path event_hooks_file_path() { return automations::automations_folder() / "event_hooks.json"; }

HooksResult get_event_hooks() {
  auto loaded = storage::load_json_file<EventHooksConfig>(event_hooks_file_path());
  if (!loaded) return std::unexpected(loaded.error().text("event hooks"));
  return loaded->value_or(EventHooksConfig{});
}

HooksResult save_event_hook(EventHook hook) {
  return change_hooks([&](std::vector<EventHook>& hooks) {
    if (auto it = first_with_id(hooks, hook.id); it != hooks.end()) *it = std::move(hook);
    else hooks.push_back(std::move(hook));
  });
}

HooksResult delete_event_hook(std::string hook_id) {
  return change_hooks(
      [&](std::vector<EventHook>& hooks) { std::erase_if(hooks, [&](const EventHook& h) { return h.id == hook_id; }); });
}

HooksResult toggle_event_hook(std::string hook_id, bool enabled) {
  return change_hooks([&](std::vector<EventHook>& hooks) {
    if (auto it = first_with_id(hooks, hook_id); it != hooks.end()) it->enabled = enabled;
  });
}

}  // namespace corvane::event_hooks
