/*
 * Keeps the current subtitle text, style and background in memory and writes them as JSON. The
 * setters each change their own part under one mutex, and readers take a copy under the same
 * mutex, so the JSON is built without holding it.
 */
#include "commands/overlay_server/subtitles.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

namespace corvane::overlay_server {
namespace {

std::mutex state_mutex;
// The reference is unguarded: hold state_mutex for as long as it is used.
SubtitleOverlayState& state() {
  static SubtitleOverlayState& s = *new SubtitleOverlayState();  // never destroyed: tasks outlive static destructors
  return s;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; the cast to unsigned would otherwise wrap to a huge number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// Only a text change moves the timestamp; style and background changes leave it alone.
void set_subtitle_text(const std::string& text) {
  const auto stamp = now_ms();
  std::lock_guard lock(state_mutex);
  state().text = text;
  state().timestamp = stamp;
}

void set_subtitle_style(const std::string& style) {
  std::lock_guard lock(state_mutex);
  state().style = style;
}

// The opacity is kept within 0 to 1: 1.7 is stored as 1, and -0.2 as 0. NaN is the one value
// unequal to itself, so the comparison turns it into 0.
void set_subtitle_background(bool enabled, float opacity, const std::string& color) {
  // NaN is kept out too: it would be written as null.
  const float limited = std::min(1.0f, std::max(0.0f, opacity == opacity ? opacity : 0.0f));
  std::lock_guard lock(state_mutex);
  state().background_enabled = enabled;
  state().background_opacity = limited;
  state().background_color = color;
}

SubtitleOverlayState subtitle_state() {
  std::lock_guard lock(state_mutex);
  return state();
}

std::string subtitle_state_json() {
  const auto s = subtitle_state();
  nlohmann::ordered_json doc;
  doc["text"] = s.text;
  doc["style"] = s.style;
  doc["timestamp"] = s.timestamp;
  doc["backgroundEnabled"] = s.background_enabled;
  doc["backgroundOpacity"] = static_cast<double>(s.background_opacity);
  doc["backgroundColor"] = s.background_color;
  // Invalid UTF-8 in the strings is replaced with U+FFFD; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void reset_subtitle_state() {
  std::lock_guard lock(state_mutex);
  state() = SubtitleOverlayState{};
}

}  // namespace corvane::overlay_server
