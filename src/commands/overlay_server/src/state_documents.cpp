/*
 * Builds the JSON text that describes each overlay's current state. Most functions ask the shared
 * sources for a value and write it out; the timers come from a file and the cursor from the
 * platform. A failed source does not fail the document: it becomes null or an empty list inside a
 * larger object, or a fixed fallback text when it would have been the whole document.
 */
#include "commands/overlay_server/state_documents.hpp"

#include <fmt/format.h>

#include "commands/overlay_server/sources.hpp"
#include "fw/platform/cursor.hpp"
#include "records/codec.hpp"
#include "server_parts.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::overlay_server {
namespace {

// A record's compact text, or `fallback` when it cannot be written.
template <class T>
std::string compact_or(const T& value, const char* fallback) {
  try {
    return records::write_compact(value);
  } catch (const std::exception&) {
    return fallback;
  }
}

// A source's answer as a generic JSON value (sorted keys); null when it failed.
template <class T>
nlohmann::json value_or_null(const std::expected<T, std::string>& answer) {
  // A failed source and a value that cannot be written give the same null, so the reader of the
  // document cannot tell them apart.
  if (!answer) return nullptr;
  try {
    return records::write_value(*answer);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Turns that null into [], so a list member is an array whether the source failed or simply had no
// rows.
template <class T>
nlohmann::json rows_or_empty(const std::expected<std::vector<T>, std::string>& answer) {
  auto rows = value_or_null(answer);
  return rows.is_null() ? nlohmann::json::array() : rows;
}

// Wraps the whole text as one JSON string and dumps it, which checks the encoding alone and not
// whether the text is itself JSON.
bool valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();  // refuses invalid UTF-8
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

// Each part falls back on its own: with only the leaderboard available the result is
// {"gameState":null,"leaderboard":[...],"loserBoard":[]}.
std::string wordle_overlay_state_json() {
  auto& s = sources();
  nlohmann::json doc = nlohmann::json::object();
  doc["gameState"] = value_or_null(s.wordle_state());
  doc["leaderboard"] = rows_or_empty(s.leaderboard());
  doc["loserBoard"] = rows_or_empty(s.loser_board());
  return records::dump_compact(doc);
}

std::string chess_overlay_state_json() {
  auto& s = sources();
  nlohmann::json doc = nlohmann::json::object();
  doc["gameState"] = value_or_null(s.chess_state());
  doc["settings"] = value_or_null(s.chess_settings());
  return records::dump_compact(doc);
}

std::string chat_overlay_state_json() {
  auto data = sources().chat();
  return data ? compact_or(*data, "{}") : "{}";
}

// The outer object is formatted by hand, which puts messages before settings; the doubled braces
// are fmt's escape for a literal one. The settings use ordered_json to keep the order of the
// assignments below.
std::string notifications_state_json() {
  auto& s = sources();
  auto pending = s.pending_chat_notifications();
  const auto settings = s.chat_notification_settings();
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& n : pending) messages.push_back(records::write_value(n));
  nlohmann::ordered_json set;
  // As a double, a whole duration is written with a fraction: 5 becomes 5.0.
  set["duration_secs"] = static_cast<double>(settings.duration_secs);
  set["max_visible"] = settings.max_visible;
  set["max_lines"] = settings.max_lines;
  return fmt::format("{{\"messages\":{},\"settings\":{}}}", records::dump_compact(messages),
                     set.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string music_overlay_state_json() {
  auto state = sources().music();
  return state ? compact_or(*state, "{}") : "{}";
}

std::string tts_overlay_state_json() {
  auto state = sources().tts();
  return state ? tts::overlay_state_text(*state) : "{}";
}

std::string task_overlay_state_json() {
  auto data = sources().tasks();
  return data ? compact_or(*data, "{}") : "{}";
}

// Hands the stored text on as it is, without parsing it. A missing folder, a failed read, an
// absent text or invalid UTF-8 gives an empty list instead.
std::string timers_state_json() {
  auto folder = storage::app_data_folder();
  if (!folder) return "[]";
  auto text = storage::read_text_file(*folder / "timers.json");
  if (!text || !*text || !valid_utf8(**text)) return "[]";
  return std::move(**text);
}

// The fallback is null here, not the {} of the other single-value documents.
std::string timeline_state_json() {
  auto state = sources().timeline();
  return state ? compact_or(*state, "null") : "null";
}

// The cursor position and the window origin go out as separate pairs; nothing is subtracted here,
// so the reader must combine them.
std::string cursor_state_json() {
  const auto at = cursor().position();
  const auto origin = sources().notification_window_origin();
  nlohmann::ordered_json doc;
  // For example 1620.0 becomes the integer 1620, while 1620.5 stays a double.
  auto number = [](double v) -> nlohmann::ordered_json {
    // Whole numbers without a fraction (1620, not 1620.0).
    if (v == static_cast<double>(static_cast<std::int64_t>(v))) return static_cast<std::int64_t>(v);
    return v;
  };
  doc["x"] = number(at.x);
  doc["y"] = number(at.y);
  doc["winX"] = number(origin.x);
  doc["winY"] = number(origin.y);
  return doc.dump();
}

}  // namespace corvane::overlay_server
