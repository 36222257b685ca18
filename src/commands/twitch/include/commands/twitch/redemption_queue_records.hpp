#pragma once
// The scene-switch queue and the smart-home changes: queue and history
// entries, the in-memory active changes, and the two status replies.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/declare.hpp"
#include "records/items.hpp"

namespace corvane::twitch {

namespace records = corvane::records;

// The texts of QueuedSceneSwitch::status.
namespace switch_status {
inline constexpr std::string_view pending = "pending";  // held for approval
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view active = "active";
inline constexpr std::string_view completed = "completed";  // moved to the history
inline constexpr std::string_view skipped = "skipped";
}  // namespace switch_status

// One switch as a queue entry, pending approval, active, or in
// redemption_history.json.
struct QueuedSceneSwitch {
  std::string id;  // "<redemption id>_<queued at>"; the interface's queueId
  std::string redemption_id;
  std::string reward_id;
  std::string reward_title;
  std::string user_name;
  std::string target_scene;
  std::optional<std::uint32_t> duration_seconds;  // none: permanent
  std::uint64_t queued_at = 0;                    // Unix seconds
  std::string status;                             // one of switch_status
  bool operator==(const QueuedSceneSwitch&) const = default;
};
inline auto json_mapping(records::tag<QueuedSceneSwitch>) {
  using namespace records::declare;
  using R = QueuedSceneSwitch;
  return record<R>("QueuedSceneSwitch", key_style::snake_case, field("id", &R::id),
                   field("redemption_id", &R::redemption_id), field("reward_id", &R::reward_id),
                   field("reward_title", &R::reward_title), field("user_name", &R::user_name),
                   field("target_scene", &R::target_scene), field("duration_seconds", &R::duration_seconds),
                   field("queued_at", &R::queued_at), field("status", &R::status));
}

// One finished smart-home change, as kept in smart_home_history.json.
struct SceneChangeHistoryEntry {
  std::string id;  // "<redemption id>_<completed at>"
  std::string redemption_id;
  std::string user_name;
  std::string scene_id;
  std::optional<std::uint32_t> duration_seconds;  // none: permanent
  std::uint64_t completed_at = 0;                 // Unix seconds
  bool was_temporary = false;
  bool operator==(const SceneChangeHistoryEntry&) const = default;
};
inline auto json_mapping(records::tag<SceneChangeHistoryEntry>) {
  using namespace records::declare;
  using R = SceneChangeHistoryEntry;
  return record<R>("SceneChangeHistoryEntry", key_style::snake_case, field("id", &R::id),
                   field("redemption_id", &R::redemption_id), field("user_name", &R::user_name),
                   field("scene_id", &R::scene_id), field("duration_seconds", &R::duration_seconds),
                   field("completed_at", &R::completed_at), field("was_temporary", &R::was_temporary));
}

// The history files are read entry by entry: a damaged entry is left out, with
// its error in `skipped` for the caller to log, instead of failing the file
// that the next save would then overwrite. Only a text that is not a JSON
// array fails.
inline std::expected<records::item_list<QueuedSceneSwitch>, std::string> read_redemption_history(
    std::string_view text) {
  return records::read_items<QueuedSceneSwitch>(text);
}
inline std::expected<records::item_list<SceneChangeHistoryEntry>, std::string> read_smart_home_history(
    std::string_view text) {
  return records::read_items<SceneChangeHistoryEntry>(text);
}

// A smart-home change in effect; held in memory only.
struct ActiveSceneChange {
  std::string redemption_id;
  std::string activated_scene_id;
  std::string previous_scene_id;
  std::string previous_group_id;
  std::chrono::steady_clock::time_point expires_at;
  std::string user_name;
  std::chrono::steady_clock::time_point created_at;
};

struct ActiveSceneChangeView {
  std::string redemption_id;
  std::string activated_scene_id;
  std::string previous_scene_id;
  std::uint32_t remaining_seconds = 0;
  std::string user_name;
  bool operator==(const ActiveSceneChangeView&) const = default;
};
inline auto json_mapping(records::tag<ActiveSceneChangeView>) {
  using namespace records::declare;
  using R = ActiveSceneChangeView;
  return record<R>("ActiveSceneChangeView", key_style::snake_case, field("redemption_id", &R::redemption_id),
                   field("activated_scene_id", &R::activated_scene_id),
                   field("previous_scene_id", &R::previous_scene_id),
                   field("remaining_seconds", &R::remaining_seconds), field("user_name", &R::user_name));
}

// Whole seconds left, 0 once the change has run out.
inline ActiveSceneChangeView view_of(const ActiveSceneChange& c, std::chrono::steady_clock::time_point now) {
  using std::chrono::seconds;
  const auto left = std::chrono::duration_cast<seconds>(c.expires_at - now).count();
  const auto clamped = std::clamp<std::int64_t>(left, 0, std::numeric_limits<std::uint32_t>::max());
  return {c.redemption_id, c.activated_scene_id, c.previous_scene_id, static_cast<std::uint32_t>(clamped),
          c.user_name};
}

struct SceneSwitchQueueStatus {
  std::optional<std::string> master_scene;  // where temporary switches return to
  std::optional<std::string> current_scene;
  std::optional<QueuedSceneSwitch> active_switch;
  std::vector<QueuedSceneSwitch> queue;
  std::vector<QueuedSceneSwitch> pending_approval;
  std::vector<QueuedSceneSwitch> history;  // newest first
  bool operator==(const SceneSwitchQueueStatus&) const = default;
};
inline auto json_mapping(records::tag<SceneSwitchQueueStatus>) {
  using namespace records::declare;
  using R = SceneSwitchQueueStatus;
  return record<R>("SceneSwitchQueueStatus", key_style::snake_case, field("master_scene", &R::master_scene),
                   field("current_scene", &R::current_scene), field("active_switch", &R::active_switch),
                   field("queue", &R::queue), field("pending_approval", &R::pending_approval),
                   field("history", &R::history));
}

struct SmartHomeQueueStatus {
  std::optional<std::string> master_scene;  // the Hue scene temporary changes return to
  std::optional<std::string> current_scene;
  std::vector<ActiveSceneChangeView> active_changes;
  std::vector<SceneChangeHistoryEntry> history;  // newest first
  bool operator==(const SmartHomeQueueStatus&) const = default;
};
inline auto json_mapping(records::tag<SmartHomeQueueStatus>) {
  using namespace records::declare;
  using R = SmartHomeQueueStatus;
  return record<R>("SmartHomeQueueStatus", key_style::snake_case, field("master_scene", &R::master_scene),
                   field("current_scene", &R::current_scene), field("active_changes", &R::active_changes),
                   field("history", &R::history));
}

}  // namespace corvane::twitch
