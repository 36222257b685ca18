#pragma once
// The automations feature: the store commands over automations.json, the
// reward mappings, the runner and the global hotkeys that start automations.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/automations/records.hpp"
#include "commands/twitch_chat/cause.hpp"
#include "storage/writer.hpp"

namespace fw {
class App;
}

namespace corvane::automations {

using Done = std::expected<void, std::string>;
using ConfigResult = std::expected<AutomationsConfig, std::string>;

// ---- store (each holds the file's lock across its load and the queueing of
// its write; the reply follows the write) ------------------------------------
ConfigResult get_automations();
storage::after_write<ConfigResult> save_automation(Automation automation);
// Also releases the global shortcut of the removed automation.
storage::after_write<ConfigResult> delete_automation(std::string automation_id);
storage::after_write<ConfigResult> toggle_automation(std::string automation_id, bool enabled);

// ---- reward mappings (reward_automation_mappings.json) ----------------------
std::filesystem::path reward_automation_mappings_path();
std::expected<RewardAutomationMappings, std::string> load_reward_automation_mappings();
storage::after_write<Done> save_automation_reward_mapping(std::string reward_id, std::string automation_id);
// Any load failure counts as no mapping.
std::optional<std::string> get_automation_for_reward(const std::string& reward_id);

// ---- runner ---------------------------------------------------------------------
// A run knows who set it off (`cause`): its chat lines take that road.
boost::asio::awaitable<Done> execute_automation(std::string automation_id, twitch_chat::ChatCause cause);
// The command: the streamer runs it (the window, a hotkey).
boost::asio::awaitable<Done> run_automation(std::string automation_id);

// The chat sender of automations and event hooks: an error says the line was
// dropped unsent, and fails the step or action. Until one is installed a chat
// step fails with "Twitch chat is not available".
using ChatSender = boost::asio::awaitable<Done> (*)(std::string text, twitch_chat::ChatCause cause);
void set_chat_sender(ChatSender sender);
boost::asio::awaitable<Done> send_chat(std::string text, twitch_chat::ChatCause cause);

// The filter switch of a step and of a hook action: the source, then the
// filter must be named; unset enabled means on.
boost::asio::awaitable<Done> toggle_filter_timed(std::optional<std::string> source_name,
                                                 std::optional<std::string> filter_name, std::optional<bool> enabled,
                                                 std::optional<std::uint32_t> duration_seconds);

// A wait as the timer can hold it: beyond its range it is cut to the longest
// wait the timer takes, never wrapped round to "now".
std::chrono::milliseconds timer_wait(std::uint64_t ms);
boost::asio::awaitable<void> sleep_ms(std::uint64_t ms);

// ---- hotkeys ----------------------------------------------------------------------
inline constexpr const char* kHotkeyEvent = "automation-hotkey-triggered";
Done register_automation_shortcut(fw::App& app, std::string automation_id, std::string hotkey);
Done unregister_automation_shortcut(fw::App& app, std::string automation_id);
// Without an application: through the service the shortcut was registered with.
Done release_automation_shortcut(const std::string& automation_id);
Done sync_automation_shortcuts(fw::App& app);
// The enabled automations whose saved hotkey is not registered now, and why.
std::vector<AutomationHotkeyNotInForce> get_automation_hotkeys_not_in_force();
// Forgets every record without touching the service (tests, between apps).
void forget_automation_shortcuts();

}  // namespace corvane::automations
