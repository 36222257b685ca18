#pragma once
// The mouse-tracker records: its settings (mouse_tracker_settings.json, the
// argument of save_mouse_tracker_settings) and the scene item's transform kept
// in mouse_tracker_original.json while tracking runs.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "records/codec.hpp"

namespace corvane::mouse_tracker {

namespace records = corvane::records;

// Every key is required. The initial values are the settings used when the
// file is missing or does not read.
struct MouseTrackerSettings {
  float zoom_level = 2.0f;
  bool smooth_follow = true;
  float follow_speed = 0.15f;
  bool show_cursor = true;
  std::uint32_t cursor_size = 24;
  std::string cursor_color = "#8b5cf6";
  std::uint32_t border_radius = 0;
  std::uint32_t screen_width = 1920;
  std::uint32_t screen_height = 1080;
  bool operator==(const MouseTrackerSettings&) const = default;
};
inline MouseTrackerSettings default_mouse_tracker_settings() { return {}; }
inline auto json_mapping(records::tag<MouseTrackerSettings>) {
  using namespace records::declare;
  using S = MouseTrackerSettings;
  return record<S>("MouseTrackerSettings", key_style::snake_case, field("zoom_level", &S::zoom_level),
                   field("smooth_follow", &S::smooth_follow), field("follow_speed", &S::follow_speed),
                   field("show_cursor", &S::show_cursor), field("cursor_size", &S::cursor_size),
                   field("cursor_color", &S::cursor_color), field("border_radius", &S::border_radius),
                   field("screen_width", &S::screen_width), field("screen_height", &S::screen_height));
}

// The transform a scene item had before tracking moved it.
struct PersistedOriginal {
  std::string scene_name;
  std::uint64_t scene_item_id = 0;
  nlohmann::json transform;  // exactly as OBS reported it, keys we do not use included
  bool operator==(const PersistedOriginal&) const = default;
};
inline auto json_mapping(records::tag<PersistedOriginal>) {
  using namespace records::declare;
  using P = PersistedOriginal;
  return record<P>("PersistedOriginal", key_style::snake_case, field("scene_name", &P::scene_name),
                   field("scene_item_id", &P::scene_item_id), field("transform", &P::transform));
}

}  // namespace corvane::mouse_tracker
