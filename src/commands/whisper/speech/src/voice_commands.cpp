#include <fmt/format.h>

#include "log/log.hpp"
#include "rules/rules.hpp"
#include "commands/whisper/speech.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

constexpr const char* kFileName = "voice_commands.json";

std::expected<std::filesystem::path, std::string> stored_path() {
  auto folder = storage::app_data_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / kFileName;
}

// The file's text, nothing when it is not there.
std::expected<std::optional<std::string>, std::string> read_stored() {
  auto path = stored_path();
  if (!path) return std::unexpected(path.error());
  auto lock = storage::lock_file(*path);
  auto text = storage::read_text_file(*path);
  if (!text) return std::unexpected("Failed to read voice commands: " + text.error());
  return *text;
}

// A command's phrase and action through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_command(rules::Reader& r, VoiceCommand& c, const VoiceCommand* stored) {
  r.text(c.trigger, rules::voice_phrase, stored ? &stored->trigger : nullptr)
      .text(c.action_value, rules::voice_action, stored ? &stored->action_value : nullptr);
}

// The first refusal among the commands to store, each read against the stored
// command of its id; the list keeps each value as its rule reads it (trimmed).
std::optional<std::string> read_phrases(std::vector<nlohmann::json>& commands) {
  std::vector<VoiceCommand> stored;
  if (auto text = read_stored(); text && *text)
    stored = records::read_text<std::vector<VoiceCommand>>(**text).value_or(std::vector<VoiceCommand>{});
  for (auto& element : commands) {
    auto command = records::read_value<VoiceCommand>(element);  // validated before
    if (!command) continue;
    const VoiceCommand* was = nullptr;
    for (const auto& s : stored)
      if (s.id == command->id) was = &s;
    rules::Reader r;
    read_command(r, *command, was);
    if (r.refusal()) return *r.refusal();
    element["trigger"] = command->trigger;
    element["actionValue"] = command->action_value;
  }
  return std::nullopt;
}

}  // namespace

std::string encode_voice_commands(const std::vector<nlohmann::json>& commands) {
  // nlohmann's objects keep their keys sorted; an empty list is "[]".
  return records::dump_pretty(nlohmann::json(commands));
}

storage::after_write<std::expected<void, std::string>> save_whisper_voice_commands(
    std::vector<nlohmann::json> commands) {
  // The matcher reads every element as a VoiceCommand: one bad one would lose them all.
  if (auto valid = validate_voice_commands(commands); !valid) return storage::answered(std::move(valid));
  if (auto refused = read_phrases(commands))
    return storage::answered(std::expected<void, std::string>(std::unexpected(std::move(*refused))));
  auto path = storage::app_data_file(kFileName, "Failed to create directory: {}");
  if (!path) return storage::pending_write::failed(path.error()).reply();
  std::string text;
  try {
    text = encode_voice_commands(commands);
  } catch (const std::exception& e) {
    return storage::pending_write::failed(std::string("Failed to serialize voice commands: ") + e.what()).reply();
  }
  auto lock = storage::lock_file(*path);
  auto written = storage::write_text_file(*path, text).prefixed("Failed to write voice commands: ");
  written.on_success([count = commands.size(), where = path->string()] {
    logger()->info("[Whisper] Saved {} voice commands to {}", count, where);
  });
  return written.reply();
}

std::expected<std::vector<nlohmann::json>, std::string> get_whisper_voice_commands() {
  auto text = read_stored();
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::vector<nlohmann::json>{};
  auto list = records::read_text<std::vector<nlohmann::json>>(**text);
  if (!list) return std::unexpected("Failed to parse voice commands: " + list.error());
  return *std::move(list);
}

std::expected<std::vector<VoiceCommand>, std::string> load_voice_commands() {
  auto text = read_stored();
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    logger()->info("[Whisper] No voice commands file found");
    return std::vector<VoiceCommand>{};
  }
  auto list = records::read_text<std::vector<VoiceCommand>>(**text);
  if (!list) return std::unexpected("Failed to parse voice commands: " + list.error());
  if (auto path = stored_path())
    for (auto c : *list) {
      auto noting = rules::Reader::noting("the voice command " + c.id + " in " + path->string());
      read_command(noting, c, nullptr);
    }
  return *std::move(list);
}

}  // namespace corvane::whisper
