#pragma once
// The text-to-speech settings, counters and history, and their three files
// in the app-data folder: tts_settings.json, tts_stats.json, tts_history.json.
#include <expected>
#include <string>
#include <vector>

#include "commands/tts/records.hpp"
#include "storage/writer.hpp"

namespace corvane::tts {

// The history keeps the newest this many completions.
inline constexpr std::size_t kHistoryLimit = 50;

std::expected<TTSSettings, std::string> tts_get_settings();
storage::after_write<std::expected<void, std::string>> tts_save_settings(TTSSettings settings);
std::expected<TTSStats, std::string> tts_get_stats();
std::expected<void, std::string> tts_reset_stats();
std::expected<std::vector<TTSHistoryEntry>, std::string> tts_get_history();

}  // namespace corvane::tts
