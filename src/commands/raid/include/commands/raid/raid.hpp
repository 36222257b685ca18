#pragma once
// The raid finder: ranked raid targets from followed channels, live
// followers and the own category; starting and cancelling raids; the raid
// history, the starred and excluded channels, the matching preferences and
// the auto-raid watch over the own stream's uptime.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/raid/helix.hpp"
#include "commands/raid/records.hpp"
#include "commands/twitch/helix.hpp"
#include "state/app_state.hpp"
#include "fw/task.hpp"

#include "storage/writer.hpp"

namespace corvane::raid {

using fw::Task;

// --- Files (app-data folder; each change is one read-modify-write under the file's lock).
inline constexpr std::string_view kHistoryFile = "raid_history.json";
inline constexpr std::string_view kPreferencesFile = "raid_preferences.json";
inline constexpr std::string_view kMatchingFile = "raid_matching_prefs.json";
inline constexpr std::string_view kAutoRaidFile = "auto_raid_config.json";

RaidHistory get_raid_history();
storage::pending_write save_raid_history(const RaidHistory& history);
Task<bool> record_raid(std::string user_id, std::string display_name, std::string profile_image_url,
                       std::uint32_t viewer_count, std::string raid_type);
// For the EventSub handling: the same insert as record_raid with "incoming".
storage::pending_write add_incoming_raid(std::string user_id, std::string display_name,
                                                   std::string profile_image_url, std::uint32_t viewer_count);

RaidPreferences get_raid_preferences();
storage::pending_write save_raid_preferences(const RaidPreferences& preferences);
storage::after_write<std::expected<RaidPreferences, std::string>> star_streamer(RaidStreamerEntry entry);
storage::after_write<std::expected<RaidPreferences, std::string>> exclude_streamer(RaidStreamerEntry entry);
storage::after_write<std::expected<RaidPreferences, std::string>> unstar_streamer(std::string user_id);
storage::after_write<std::expected<RaidPreferences, std::string>> unexclude_streamer(std::string user_id);

RaidMatchingPreferences get_matching_preferences();
storage::after_write<std::expected<void, std::string>> save_matching_prefs(RaidMatchingPreferences prefs);

std::expected<AutoRaidConfig, std::string> get_auto_raid_config();
storage::after_write<std::expected<void, std::string>> save_auto_raid_config(AutoRaidConfig config);

// --- Helix look-ups.
using ProfileImageMap = std::unordered_map<std::string, std::string>;

Task<std::vector<RaidCandidate>> fetch_followed_streams(AppState& state);
Task<std::vector<RaidCandidate>> get_followed_streams(AppState& state);
// Never fails; no request for an empty list; at most the first 100 ids.
boost::asio::awaitable<ProfileImageMap> fetch_users_by_ids(std::string token, std::vector<std::string> user_ids);

// What one uptime request found. `Refused` is an unsuccessful status
// (`text` holds its status line), `Failed` a transfer or parse failure.
struct UptimeCheck {
  enum Kind { Live, NotLive, Refused, Failed } kind = NotLive;
  double hours = 0;
  std::string text;
};
boost::asio::awaitable<UptimeCheck> check_stream_uptime(std::string token, std::string user_id,
                                                        std::chrono::system_clock::time_point now);
// Hours live (whole minutes / 60), nothing when not live or refused, or a failure text.
Task<std::optional<double>> fetch_stream_uptime_hours(std::string token, std::string user_id,
                                                      std::chrono::system_clock::time_point now);

// --- Raids.
Task<bool> start_raid(AppState& state, std::string to_broadcaster_id);
Task<bool> cancel_raid(AppState& state);

// --- Scoring and the search.
RaidCandidate score_followed_candidate(const TwitchFollowedStream& stream, const RaidHistory& history,
                                       const ProfileImageMap& images);
RaidCandidate score_follower_candidate(const TwitchStreamData& stream, const RaidHistory& history,
                                       const ProfileImageMap& images);
struct CategoryContext {
  const RaidHistory& history;
  const ProfileImageMap& images;
  std::uint32_t own_viewers = 0;
  const std::unordered_set<std::string>& own_tags;
  std::string own_language;
  const RaidMatchingPreferences& prefs;
};
RaidCandidate score_category_candidate(const TwitchStreamData& stream, const CategoryContext& context);

Task<std::vector<RaidCandidate>> find_raid_candidates(AppState& state);
Task<std::vector<RaidCandidate>> get_raid_candidates(AppState& state);

// --- Auto raid.
inline constexpr std::chrono::seconds kAutoRaidCheckPeriod{300};
inline constexpr double kAutoRaidTriggerHours = 47.5;

// The scheduler's time source; tests install a clock they advance by hand.
class AutoRaidClock {
 public:
  virtual ~AutoRaidClock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // Runs on the scheduler's strand.
  virtual boost::asio::awaitable<void> sleep(std::chrono::seconds duration) = 0;
};
// nullptr: the system clock with a runtime timer.
void set_auto_raid_clock(std::shared_ptr<AutoRaidClock> clock);

Task<void> start_auto_raid_scheduler(std::shared_ptr<AppState> state);
Task<AutoRaidStatus> get_auto_raid_status(AppState& state);
bool auto_raid_running();
// Clears the running flag; a sleeping scheduler ends at its wake-up.
void clear_auto_raid_running();
// Scheduler tasks alive right now (for tests).
int auto_raid_tasks();

}  // namespace corvane::raid
