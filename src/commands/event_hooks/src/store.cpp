// event_hooks.json, read and written whole through the storage helpers.
#include <algorithm>

#include "commands/automations/automations_file.hpp"
#include "commands/event_hooks/event_hooks.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"

namespace corvane::event_hooks {
namespace {

// The file's lock held from the load to the queueing; the reply follows the write.
template <class Change>
storage::after_write<HooksResult> change_hooks(Change change) {
  const auto path = event_hooks_file_path();
  // Taken before the load: otherwise two changes could start from the same list and the later
  // write would drop the earlier change.
  auto lock = storage::lock_file(path);
  auto loaded = get_event_hooks();
  auto written = [&] {
    // A failed load ends here, before the change and the write, so a file that could not be read
    // is not replaced by a nearly empty one.
    if (!loaded) return storage::pending_write::failed(loaded.error());
    change(loaded->hooks);
    auto text = storage::encode_pretty(*loaded);
    if (!text) return storage::pending_write::failed("Failed to serialize event hooks: " + text.error());
    return storage::write_text_file(path, *text).prefixed("Failed to write event hooks: ");
  }();
  // The list is moved out just after the lambda above has encoded it; the order matters. The empty
  // config fills the capture when the load failed, and the failed write then answers with its
  // error instead.
  return written.reply([config = loaded ? std::move(*loaded) : EventHooksConfig{}](const storage::write_result& w)
                           -> HooksResult {
    if (!w) return std::unexpected(w.error());
    return config;
  });
}

// Gives end() when no hook has the id, and the first one when several share it. The iterator lasts
// until the vector grows or shrinks.
auto first_with_id(std::vector<EventHook>& hooks, const std::string& id) {
  return std::find_if(hooks.begin(), hooks.end(), [&](const EventHook& h) { return h.id == id; });
}

// The hook's values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_hook(rules::Reader& r, EventHook& hook, const EventHook* stored) {
  // With no stored hook the pointers stay null, so each value is read without an earlier one to
  // compare with.
  auto& c = hook.action_config;
  const ActionConfig* was = stored ? &stored->action_config : nullptr;
  const EventFilter* filter = stored ? &stored->event_filter : nullptr;
  r.text(hook.name, rules::hook_name, stored ? &stored->name : nullptr)
      .text(c.source_name, rules::obs_name, was ? &was->source_name : nullptr)
      .text(c.filter_name, rules::obs_name, was ? &was->filter_name : nullptr)
      .text(c.scene_name, rules::obs_name, was ? &was->scene_name : nullptr)
      .number(c.duration_seconds, rules::hook_duration, was ? &was->duration_seconds : nullptr)
      .number(hook.event_filter.min_bits, rules::hook_minimum, filter ? &filter->min_bits : nullptr)
      .number(hook.event_filter.min_viewers, rules::hook_minimum, filter ? &filter->min_viewers : nullptr);
}

}  // namespace

// Beside automations.json, by the same rule.
std::filesystem::path event_hooks_file_path() { return automations::automations_folder() / "event_hooks.json"; }

HooksResult get_event_hooks() {
  const auto path = event_hooks_file_path();
  auto loaded = storage::load_json_file<EventHooksConfig>(path);
  if (!loaded) return std::unexpected(loaded.error().text("event hooks"));
  auto config = loaded->value_or(EventHooksConfig{});
  // Read each time: said once all the same.
  for (auto hook : config.hooks) {
    auto noting = rules::Reader::noting("the event hook " + hook.id + " in " + path.string());
    read_hook(noting, hook, nullptr);
  }
  return config;
}

storage::after_write<HooksResult> save_event_hook(EventHook hook) {
  auto hooks = get_event_hooks();
  // Points into the local list, which must outlive read_hook below. After a failed load it is a
  // blank iterator, so the next test asks for the list before comparing it.
  const auto stored = hooks ? first_with_id(hooks->hooks, hook.id) : std::vector<EventHook>::iterator{};
  rules::Reader r;
  read_hook(r, hook, hooks && stored != hooks->hooks.end() ? &*stored : nullptr);
  // A refused value is answered before the lock is taken, and nothing is written.
  if (r.refusal()) return storage::answered(HooksResult(std::unexpected(*r.refusal())));
  // Works on the list loaded again under the lock, not on the one used for the check. A known id
  // is replaced in its place and a new one goes to the end. Capturing by reference holds because
  // change_hooks runs the change before it returns.
  return change_hooks([&](std::vector<EventHook>& hooks) {
    if (auto it = first_with_id(hooks, hook.id); it != hooks.end()) *it = std::move(hook);
    else hooks.push_back(std::move(hook));
  });
}

// Removes every hook with the id, where saving and toggling touch the first. An unknown id leaves
// the list as it was, and the file is still written.
storage::after_write<HooksResult> delete_event_hook(std::string hook_id) {
  return change_hooks(
      [&](std::vector<EventHook>& hooks) { std::erase_if(hooks, [&](const EventHook& h) { return h.id == hook_id; }); });
}

storage::after_write<HooksResult> toggle_event_hook(std::string hook_id, bool enabled) {
  return change_hooks([&](std::vector<EventHook>& hooks) {
    // An unknown id is no error: the reply is the unchanged list.
    if (auto it = first_with_id(hooks, hook_id); it != hooks.end()) it->enabled = enabled;
  });
}

}  // namespace corvane::event_hooks
