#pragma once
// The subtitle overlay's state: the latest transcribed text and its look.
// In memory only; every start begins with the defaults.
#include <cstdint>
#include <string>

namespace corvane::overlay_server {

struct SubtitleOverlayState {
  std::string text;
  std::string style = "default";
  std::uint64_t timestamp = 0;  // ms since the Unix epoch of the last text
  float background_opacity = 0.75f;
  std::string background_color = "#000000";
  bool background_enabled = true;
};

// Called by the speech subtitle loop for each piece of text.
void set_subtitle_text(const std::string& text);
void set_subtitle_style(const std::string& style);
void set_subtitle_background(bool enabled, float opacity, const std::string& color);
SubtitleOverlayState subtitle_state();
std::string subtitle_state_json();
// Back to the defaults (tests).
void reset_subtitle_state();

}  // namespace corvane::overlay_server
