/*
 * Gives the database commands their two records, the JSON mapping of each, and the two functions
 * that use them. A mapping is an overload of json_mapping chosen by the tag of its record, which
 * ties the C++ type to its list of JSON fields. The two functions are plain calls that share no
 * state.
 */
#pragma once
// Voice-command entries and the action history. There is no store behind
// them: the history is empty and saving an entry is refused, rather than
// answering success or sample entries for data that does not exist.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::database {

namespace records = corvane::records;

struct VoiceCommandEntry {
  std::string id;
  std::vector<std::string> trigger_phrases;
  std::string action_type;
  std::string action_config;
  bool enabled = false;
  bool operator==(const VoiceCommandEntry&) const = default;
};
inline auto json_mapping(records::tag<VoiceCommandEntry>) {
  using namespace records::declare;
  using R = VoiceCommandEntry;
  // A new member needs a field here as well; adding it to the struct alone does not put it in the
  // JSON.
  return record<R>("VoiceCommand", key_style::snake_case, field("id", &R::id), field("trigger_phrases", &R::trigger_phrases),
                   field("action_type", &R::action_type), field("action_config", &R::action_config),
                   field("enabled", &R::enabled));
}

struct ActionHistoryEntry {
  std::int64_t id = 0;
  std::string action_type;
  std::string action_name;
  std::string triggered_by;
  std::optional<std::string> user_id;
  std::optional<std::string> user_name;
  std::string status;
  std::optional<std::string> error_message;
  std::string created_at;
  bool operator==(const ActionHistoryEntry&) const = default;
};
inline auto json_mapping(records::tag<ActionHistoryEntry>) {
  using namespace records::declare;
  using R = ActionHistoryEntry;
  // The three optional fields are declared without omit_none, unlike the optional ones of the
  // event hook records.
  return record<R>("ActionHistoryEntry", key_style::snake_case, field("id", &R::id), field("action_type", &R::action_type),
                   field("action_name", &R::action_name), field("triggered_by", &R::triggered_by),
                   field("user_id", &R::user_id), field("user_name", &R::user_name), field("status", &R::status),
                   field("error_message", &R::error_message), field("created_at", &R::created_at));
}

// A refusal comes back as the error text, so a caller must test the expected itself and not just
// the bool inside it.
std::expected<bool, std::string> save_voice_command(const VoiceCommandEntry& command);
std::vector<ActionHistoryEntry> get_action_history(std::optional<std::int32_t> limit);

}  // namespace corvane::database
