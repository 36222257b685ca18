#pragma once
// The streamer's custom chat commands: chat_commands.json in the home storage
// folder, a cache of its list, matching with global and per-viewer cooldowns,
// and the interface commands. Every read-modify-write of the file holds the
// file's lock, so a recorded use and an edit never undo each other; a file
// that exists but cannot be read is never overwritten.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/chat_commands/records.hpp"
#include "fw/task.hpp"
#include "storage/writer.hpp"

namespace corvane::chat_commands {

using fw::Task;

std::filesystem::path chat_commands_path();
// The stored list; empty for every problem (which is logged).
std::vector<ChatCommand> load_chat_commands();
storage::pending_write save_chat_commands(const std::vector<ChatCommand>& commands);
void invalidate_commands_cache();

// The reply texts with their command ids, in list order, for one chat message.
std::vector<std::pair<std::string, std::string>> match_chat_command(const std::string& message,
                                                                    const std::string& sender);
// Adds one use to the command (the matcher runs it on the blocking pool).
void record_command_use(const std::string& id);

// The cooldowns' clock, seconds since the epoch (tests set it; nullptr: the system clock).
void set_cooldown_clock(std::function<std::uint64_t()> clock);
// Forgets every cooldown (tests).
void clear_cooldowns();
// True when no recorded use is still being written (tests wait for it).
bool uses_recorded();

// Interface commands.
std::expected<std::vector<ChatCommand>, std::string> get_chat_commands();
storage::after_write<std::expected<ChatCommand, std::string>> add_chat_command(
    std::string trigger, std::string response, std::string description, std::uint32_t cooldown_seconds,
    std::uint32_t user_cooldown_seconds);
storage::after_write<std::expected<ChatCommand, std::string>> update_chat_command(
    std::string id, std::string trigger, std::string response, std::string description,
    std::uint32_t cooldown_seconds, std::uint32_t user_cooldown_seconds, bool enabled);
storage::after_write<std::expected<void, std::string>> delete_chat_command(std::string id);

}  // namespace corvane::chat_commands
