#pragma once
// The mouse tracker: an OBS scene item that follows and zooms on the cursor,
// its settings, and its local server with the cursor page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/mouse_tracker/records.hpp"
#include "fw/platform/cursor.hpp"

namespace corvane::mouse_tracker {

namespace asio = boost::asio;
using json = nlohmann::json;

struct TrackingConfig {
  std::string scene_name;
  std::int64_t scene_item_id = 0;
  std::int32_t source_width = 0;
  std::int32_t source_height = 0;
};

struct Point {
  double x = 0;
  double y = 0;
};

struct Crop {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Crop&) const = default;
};

// Truncation toward zero into 32 bits, saturating at the limits, NaN as 0.
std::int32_t saturating_i32(double value);
// The crop window of `source` divided by `zoom`, around `at`, clamped to the source.
Crop compute_crop(Point at, std::int32_t source_width, std::int32_t source_height, float zoom);
// The transform each loop step sends, from the saved original (or none).
json tracking_transform(const std::optional<json>& saved, const MouseTrackerSettings& settings, Crop crop);
// The transform that puts the item back.
json build_restore_transform(const json& saved);
// The next smoothed position.
Point smoothed(Point previous, Point sample, const MouseTrackerSettings& settings);

// The cursor layer (the system's unless a test set one).
fw::platform::Cursor& cursor();
void set_cursor(std::shared_ptr<fw::platform::Cursor> cursor);
// The cursor relative to its monitor's top-left corner; (960, 540) unreadable.
Point sample_cursor_position();

// The commands.
std::expected<MouseTrackerSettings, std::string> get_mouse_tracker_settings();
std::expected<void, std::string> save_mouse_tracker_settings(MouseTrackerSettings settings);
asio::awaitable<std::expected<void, std::string>> start_mouse_tracking(std::string scene_name, std::int64_t scene_item_id,
                                                                       std::int32_t source_width,
                                                                       std::int32_t source_height);
asio::awaitable<std::expected<void, std::string>> stop_mouse_tracking();
bool is_mouse_tracking_active();
std::expected<std::string, std::string> get_mouse_tracker_url();

// The stored original of an item (nothing for another item or no file).
std::optional<json> load_persisted_original(const std::string& scene_name, std::int64_t scene_item_id);

// The pause between two loop steps (16 ms; tests shorten it).
struct TrackerTimings {
  std::chrono::milliseconds step{16};
};
void set_tracker_timings(TrackerTimings timings);
// What the steps of the loop since the last start spent, summed (the bench
// prints them per step): the cursor query, the transform request until its
// answer, and the pause as it ran.
struct TrackerStepCosts {
  std::uint64_t steps = 0;
  std::chrono::nanoseconds cursor{0}, request{0}, pause{0}, whole{0};
};
TrackerStepCosts tracker_step_costs();
// Forgets the loaded settings and every tracking value (tests).
void reset_mouse_tracker_for_tests();
// Loops that have ended since the process began (tests wait on it).
std::uint64_t finished_loops();

// The body of /api/display-info and /api/mouse-position.
json display_info();
json mouse_position();
std::string mouse_tracker_settings_json();

inline constexpr std::uint16_t kMouseTrackerPort = 9878;
std::uint16_t mouse_tracker_port();
void start_mouse_tracker_server();
std::uint16_t mouse_tracker_server_running_port();
void stop_mouse_tracker_server();
bool mouse_tracker_server_started();
std::string mouse_tracker_page(std::uint16_t port);

}  // namespace corvane::mouse_tracker
