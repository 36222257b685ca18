#pragma once
// What every redemption poll shares: the clock and delays, the time helpers,
// the registry that lets one road take a redemption up, the processed-id
// sets, the list request of one reward and status, and the background loop
// that runs the registered poll kinds in cycles.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch/channel_points.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// --- Clock and delays (tests set them) ---
Instant poll_now();
void set_poll_clock(std::function<Instant()> clock);  // nullptr: the wall clock
// The moment the process started; redemptions before it are not spoken.
Instant app_start_time();
void set_app_start_time(Instant at);
std::chrono::milliseconds polling_interval();  // 3 s
void set_polling_interval(std::chrono::milliseconds interval);
std::chrono::seconds redemption_age_limit();  // 300 s
void set_redemption_age_limit(std::chrono::seconds limit);
// How long one second of a scene switch's or Hue change's duration lasts.
std::chrono::milliseconds duration_second();  // 1000 ms
void set_duration_second(std::chrono::milliseconds length);
// The monotonic clock of the Hue changes' time left.
std::chrono::steady_clock::time_point steady_now();
void set_steady_clock(std::function<std::chrono::steady_clock::time_point()> clock);  // nullptr: the real one
// Waits on the caller's executor.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds length);
// Whole seconds of poll_now() since 1970 (0 before).
std::uint64_t unix_seconds_now();

// --- Time helpers ---
// Whole seconds from `at` to `now`, truncated toward zero (negative ahead of now).
std::int64_t age_seconds(Instant at, Instant now);
// "2025-03-01 20:15:07.120 UTC": the fraction only when not zero, 3, 6 or 9 digits.
std::string display_utc(Instant at);

// --- Text forms ---
// "None" or Some("…") with quotes, backslashes and control characters escaped.
std::string debug_form(const std::optional<std::string>& text);

// --- Redemption registry ---
// One redemption is acted on by one road (a poll, the loop, EventSub): the
// first caller of take_up(id) gets true. Ids are kept 15 minutes.
class RedemptionRegistry {
 public:
  bool take_up(const std::string& id);
  void clear();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Instant> taken_;
};
RedemptionRegistry& redemption_registry();

// --- Processed-id sets ---
// Kept in the order the ids were recorded, so a bound drops the oldest.
// Every pass, the loop's as the commands', keeps the newest kProcessedIdsKept:
// a poll sees at most 10 redemptions per reward and status, an older id is
// past the 5-minute age limit, and the registry still holds any id taken up
// in the last 15 minutes.
inline constexpr std::size_t kProcessedIdsKept = 500;
class ProcessedIds {
 public:
  bool contains(const std::string& id) const;
  // True when the id was not there yet.
  bool insert(const std::string& id);
  void clear();
  std::size_t size() const;
  // Drops the oldest ids until at most `limit` remain.
  void keep_newest(std::size_t limit);
  // Oldest first.
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
  std::deque<std::string> order_;
};

// --- The poll pass ---
struct PollCredentials {
  std::string access_token;
  std::string user_id;
};

// One list request of one reward and status.
struct RedemptionPage {
  std::optional<http::Response> reply;      // none: not sent or no reply
  std::vector<TwitchRedemption> redemptions;  // readable 2xx replies only
  bool readable = false;
  std::string unreadable;  // why a 2xx reply did not read
};
boost::asio::awaitable<RedemptionPage> request_redemptions(const PollCredentials& credentials,
                                                           const std::string& reward_id, std::string_view status);

enum class Selection {
  Take,         // new: recorded in the set and taken up in the registry
  Seen,         // already in the set
  Stale,        // older than the age limit: recorded, not processed
  BeforeStart,  // redeemed before the process started: recorded, not processed
  TakenElsewhere,  // recorded, but another road took it up
};

// Tests and records one redemption against `set`: the set first, then the
// time tests (a time that does not read passes them), then the recording by
// insert-if-absent and the registry, so one redemption is taken up once.
Selection select_redemption(ProcessedIds& set, const TwitchRedemption& redemption, bool before_start_counts);

// --- Background polling ---
// A poll kind runs once per cycle with the loop's credentials.
using PollKind = std::function<boost::asio::awaitable<void>(PollCredentials)>;
// Kinds run in `order` (smart home 1, scene switch 2, text-to-speech 3).
void register_poll_kind(int order, std::string name, PollKind kind);

Task<void> start_background_redemption_polling(AppState& state);
boost::asio::awaitable<void> stop_background_redemption_polling();
bool background_polling_active();
// Sign-out: the loop ends and the stored credentials are dropped.
void stop_background_polling_for_sign_out();

}  // namespace corvane::twitch
