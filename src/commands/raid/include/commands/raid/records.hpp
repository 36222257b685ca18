#pragma once
// What the raid finder keeps and answers: the raid history, the starred and
// excluded channels, the matching preferences, the auto-raid settings and
// status, and the scored candidates. Keys are camelCase.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace corvane::raid {

namespace records = corvane::records;

inline constexpr std::string_view kOutgoing = "outgoing";
inline constexpr std::string_view kIncoming = "incoming";

// One raid, outgoing or incoming.
struct RaidRecord {
  std::string id;         // random version-4 UUID, lower-case
  std::string raid_type;  // kOutgoing or kIncoming
  std::string user_id;
  std::string display_name;
  std::string profile_image_url;  // may be empty
  std::uint32_t viewer_count = 0;
  std::string timestamp;  // RFC 3339, UTC
  bool operator==(const RaidRecord&) const = default;
};
inline auto json_mapping(records::tag<RaidRecord>) {
  using namespace records::declare;
  using R = RaidRecord;
  return record<R>("RaidRecord", key_style::camel_case, field("id", &R::id), field("raid_type", &R::raid_type),
                   field("user_id", &R::user_id), field("display_name", &R::display_name),
                   field("profile_image_url", &R::profile_image_url), field("viewer_count", &R::viewer_count),
                   field("timestamp", &R::timestamp));
}

// raid_history.json; both lists newest first.
struct RaidHistory {
  std::vector<RaidRecord> outgoing;
  std::vector<RaidRecord> incoming;
  bool operator==(const RaidHistory&) const = default;
};
inline auto json_mapping(records::tag<RaidHistory>) {
  using namespace records::declare;
  return record<RaidHistory>("RaidHistory", key_style::camel_case, field("outgoing", &RaidHistory::outgoing),
                             field("incoming", &RaidHistory::incoming));
}

struct RaidHistoryRead {
  RaidHistory history;
  // "outgoing item <index>: <error>" for each entry left out.
  std::vector<std::string> skipped;
};
// Reads raid_history.json entry by entry: a damaged entry is left out and
// logged, so the next save does not throw the good ones away with it. Fails
// only when the file as a whole is not a history (both lists are required).
std::expected<RaidHistoryRead, std::string> read_raid_history(std::string_view text);

// A starred or excluded channel; the lists hold one entry per user_id.
struct RaidStreamerEntry {
  std::string user_id;
  std::string display_name;
  std::string login;
  std::string profile_image_url;
  bool operator==(const RaidStreamerEntry&) const = default;
};
inline auto json_mapping(records::tag<RaidStreamerEntry>) {
  using namespace records::declare;
  using R = RaidStreamerEntry;
  return record<R>("RaidStreamerEntry", key_style::camel_case, field("user_id", &R::user_id),
                   field("display_name", &R::display_name), field("login", &R::login),
                   field("profile_image_url", &R::profile_image_url));
}

// raid_preferences.json.
struct RaidPreferences {
  std::vector<RaidStreamerEntry> starred;
  std::vector<RaidStreamerEntry> excluded;
  bool operator==(const RaidPreferences&) const = default;
};
inline auto json_mapping(records::tag<RaidPreferences>) {
  using namespace records::declare;
  return record<RaidPreferences>("RaidPreferences", key_style::camel_case,
                                 field("starred", &RaidPreferences::starred),
                                 field("excluded", &RaidPreferences::excluded));
}

inline std::string default_priority_preset() { return "mutual"; }

// raid_matching_prefs.json. The first five keys are required; every later
// one has its own default. The member initialisers are the record used when
// nothing is stored.
struct RaidMatchingPreferences {
  bool require_same_language = false;
  std::uint32_t viewer_min = 10;
  std::uint32_t viewer_max = 10000;
  std::uint32_t tag_weight = 10;
  std::uint32_t language_bonus = 30;
  bool auto_raid_on_end = false;
  std::vector<std::string> excluded_tag_patterns;
  std::vector<std::string> included_tag_patterns;
  std::uint32_t exclusion_penalty = 25;
  std::uint32_t follower_weight = 15;
  std::uint32_t followed_weight = 20;
  std::uint32_t reciprocity_weight = 20;
  std::string priority_preset = default_priority_preset();
  std::vector<std::string> title_include_patterns;
  std::vector<std::string> title_exclude_patterns;
  std::optional<std::string> selected_raid_target;
  bool auto_end_stream_after_raid = false;
  std::uint32_t auto_end_delay_seconds = 5;
  bool operator==(const RaidMatchingPreferences&) const = default;
};
inline RaidMatchingPreferences default_raid_matching_preferences() { return {}; }
inline auto json_mapping(records::tag<RaidMatchingPreferences>) {
  using namespace records::declare;
  using R = RaidMatchingPreferences;
  const R d = default_raid_matching_preferences();
  return record<R>("RaidMatchingPreferences", key_style::camel_case,
                   field("require_same_language", &R::require_same_language), field("viewer_min", &R::viewer_min),
                   field("viewer_max", &R::viewer_max), field("tag_weight", &R::tag_weight),
                   field("language_bonus", &R::language_bonus),
                   field("auto_raid_on_end", &R::auto_raid_on_end, default_to(d.auto_raid_on_end)),
                   field("excluded_tag_patterns", &R::excluded_tag_patterns, default_init),
                   field("included_tag_patterns", &R::included_tag_patterns, default_init),
                   field("exclusion_penalty", &R::exclusion_penalty, default_to(d.exclusion_penalty)),
                   field("follower_weight", &R::follower_weight, default_to(d.follower_weight)),
                   field("followed_weight", &R::followed_weight, default_to(d.followed_weight)),
                   field("reciprocity_weight", &R::reciprocity_weight, default_to(d.reciprocity_weight)),
                   field("priority_preset", &R::priority_preset, default_with(default_priority_preset)),
                   field("title_include_patterns", &R::title_include_patterns, default_init),
                   field("title_exclude_patterns", &R::title_exclude_patterns, default_init),
                   field("selected_raid_target", &R::selected_raid_target, default_none),
                   field("auto_end_stream_after_raid", &R::auto_end_stream_after_raid,
                         default_to(d.auto_end_stream_after_raid)),
                   field("auto_end_delay_seconds", &R::auto_end_delay_seconds, default_to(d.auto_end_delay_seconds)));
}

// auto_raid_config.json; every key required.
struct AutoRaidConfig {
  bool enabled = false;
  std::string schedule_time;
  std::string prefer_criteria;
  bool operator==(const AutoRaidConfig&) const = default;
};
inline AutoRaidConfig default_auto_raid_config() { return {false, "03:00", "recent_raiders"}; }
inline auto json_mapping(records::tag<AutoRaidConfig>) {
  using namespace records::declare;
  using R = AutoRaidConfig;
  return record<R>("AutoRaidConfig", key_style::camel_case, field("enabled", &R::enabled),
                   field("schedule_time", &R::schedule_time), field("prefer_criteria", &R::prefer_criteria));
}

// Reply of get_auto_raid_status; both times are none while the channel is offline.
struct AutoRaidStatus {
  bool enabled = false;
  bool is_running = false;
  std::optional<double> stream_uptime_hours;
  std::optional<double> hours_until_trigger;
  bool operator==(const AutoRaidStatus&) const = default;
};
inline auto json_mapping(records::tag<AutoRaidStatus>) {
  using namespace records::declare;
  using R = AutoRaidStatus;
  return record<R>("AutoRaidStatus", key_style::camel_case, field("enabled", &R::enabled),
                   field("is_running", &R::is_running), field("stream_uptime_hours", &R::stream_uptime_hours),
                   field("hours_until_trigger", &R::hours_until_trigger));
}

// One scored raid target.
struct RaidCandidate {
  std::string user_id;
  std::string display_name;
  std::string login;
  std::string profile_image_url;
  std::string stream_title;
  std::string game_name;
  std::uint32_t viewer_count = 0;
  std::optional<std::string> last_raided_at;
  std::uint32_t raided_you_count = 0;
  std::uint32_t score = 0;
  std::string reason;  // "followed", "follower", "same_category" or "starred"
  std::vector<std::string> tags;
  std::optional<std::string> started_at;
  bool operator==(const RaidCandidate&) const = default;
};
inline auto json_mapping(records::tag<RaidCandidate>) {
  using namespace records::declare;
  using R = RaidCandidate;
  return record<R>("RaidCandidate", key_style::camel_case, field("user_id", &R::user_id),
                   field("display_name", &R::display_name), field("login", &R::login),
                   field("profile_image_url", &R::profile_image_url), field("stream_title", &R::stream_title),
                   field("game_name", &R::game_name), field("viewer_count", &R::viewer_count),
                   field("last_raided_at", &R::last_raided_at), field("raided_you_count", &R::raided_you_count),
                   field("score", &R::score), field("reason", &R::reason), field("tags", &R::tags),
                   field("started_at", &R::started_at));
}

}  // namespace corvane::raid
