#pragma once
// Event hooks: the store over event_hooks.json and the dispatch of stream
// events to the hooks that match them.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/event_hooks/records.hpp"
#include "commands/twitch_chat/cause.hpp"
#include "storage/writer.hpp"

namespace corvane::event_hooks {

using Done = std::expected<void, std::string>;
using HooksResult = std::expected<EventHooksConfig, std::string>;

// ---- store (each change holds the file's lock across its load and write) --
std::filesystem::path event_hooks_file_path();
// Only a missing file is empty; any other failure is the loader's text.
HooksResult get_event_hooks();
storage::after_write<HooksResult> save_event_hook(EventHook hook);
storage::after_write<HooksResult> delete_event_hook(std::string hook_id);
storage::after_write<HooksResult> toggle_event_hook(std::string hook_id, bool enabled);

// ---- dispatch -----------------------------------------------------------------
bool hook_matches(const EventHook& hook, EventType type, const HookEventData& event);
// Runs the action of every matching hook, one after the other; a failing
// action is logged and the next hook still runs. A stream event is a
// viewer's doing: its chat lines take the road of viewers' events.
boost::asio::awaitable<Done> trigger_event_hooks(EventType type, HookEventData event);
// `cause`: who set the run off, for the road of its chat lines.
boost::asio::awaitable<Done> execute_hook_action(EventHook hook, std::string user_name, twitch_chat::ChatCause cause);
// The streamer's test from the window.
boost::asio::awaitable<std::expected<std::string, std::string>> test_event_hook(std::string hook_id);

}  // namespace corvane::event_hooks
