/*
 * Turns the text of one EventSub message into an action: the text is parsed, its type chosen,
 * notifications are screened against a store of recent message ids, and the payload goes to the
 * redemption or the raid path. A redemption is matched against the reward configurations in a
 * fixed order, and the first match ends the search; an unmatched one reaches the event hooks.
 * Speech, light and scene actions first claim the redemption id, so the background polls and this
 * path do not both act on it. The seen ids and the timings are process-wide, each behind its own
 * mutex.
 */
#include "commands/eventsub/handling.hpp"

#include <deque>
#include <mutex>
#include <unordered_set>

#include "eventsub_io.hpp"
#include "records/codec.hpp"
#include "records/rfc3339.hpp"

namespace corvane::eventsub {
namespace {

using Clock = std::chrono::system_clock;

std::mutex g_timings_mutex;
EventSubTimings g_timings;

// Message ids seen within the replay window, oldest first.
struct SeenMessages {
  // Guards both containers, which must change together: an id left in the set without an entry in
  // the queue would never expire.
  std::mutex mutex;
  // Pairs the local time of arrival, not the message's own timestamp, with the id; new entries go
  // to the back, so expiry needs to look at the front alone.
  std::deque<std::pair<Clock::time_point, std::string>> order;
  std::unordered_set<std::string> ids;
};
// The store is never deleted, so it stays usable while other static objects are being destroyed.
SeenMessages& seen() {
  static SeenMessages* s = new SeenMessages;
  return *s;
}

// False (with a warn line) for a frame Twitch delivered before: an id seen in
// the window, or a time older than the window. A time that cannot be read, or
// one further ahead than the window, cannot be placed in the window either.
bool first_delivery(const EventSubMetadata& m) {
  // Copied once, so the checks below use the same window even if the timings are changed
  // meanwhile.
  const auto window = eventsub_timings().replay_window;
  const auto now = Clock::now();
  if (m.message_timestamp) {
    const std::string id = log::outside_text(m.message_id.value_or(""));
    auto at = records::parse_rfc3339(*m.message_timestamp);
    if (!at) {
      eventsub_log()->warn("[EventSub] Dropped a message {} with an unreadable time: {}", id,
                           log::outside_text(*m.message_timestamp));
      return false;
    }
    // Both bounds are inclusive: with a window of 10 minutes at 12:00, times from 11:50 to 12:10
    // pass, and 11:49 or 12:11 is dropped.
    if (*at < now - window) {
      eventsub_log()->warn("[EventSub] Dropped a replayed message {} from {}", id,
                           log::outside_text(*m.message_timestamp));
      return false;
    }
    if (*at > now + window) {
      eventsub_log()->warn("[EventSub] Dropped a message {} dated in the future: {}", id,
                           log::outside_text(*m.message_timestamp));
      return false;
    }
  }
  // Without an id there is nothing to compare, so the message passes on its time alone, or
  // unchecked if it has no time either.
  if (!m.message_id) return true;
  auto& s = seen();
  std::lock_guard lock(s.mutex);
  // Expired ids go before the lookup, which keeps the store bounded by the traffic of about one
  // window. With 10 minutes, an id stored at 12:00 is removed by the first check after 12:10.
  while (!s.order.empty() && s.order.front().first < now - window) {
    s.ids.erase(s.order.front().second);
    s.order.pop_front();
  }
  // The insert is both test and record, under one lock, so of two simultaneous deliveries just one
  // gets through. A repeat adds no queue entry and does not extend the life of the first.
  if (!s.ids.insert(*m.message_id).second) {
    eventsub_log()->warn("[EventSub] Dropped a repeated message {}", log::outside_text(*m.message_id));
    return false;
  }
  s.order.emplace_back(now, *m.message_id);
  return true;
}

// The result points into the given vector and is valid only while that vector lives unchanged.
// With duplicate reward ids the first entry wins; no match gives null.
template <class T>
const T* find_reward(const std::vector<T>& configs, const std::string& reward_id) {
  for (const auto& c : configs)
    if (c.reward_id == reward_id) return &c;
  return nullptr;
}

// True when this road may act: the redemption has no id, or the id was not
// taken up by another road (the background polls) before.
bool take_up(const RedemptionEvent& e) {
  if (!e.id) return true;
  if (outside().take_up_redemption(*e.id)) return true;
  eventsub_log()->info("[EventSub] Redemption {} is already handled elsewhere", log::outside_text(*e.id));
  return false;
}

// After a successful action, a redemption still waiting in the reward's
// queue is marked fulfilled, as the polling loop does for what it takes.
boost::asio::awaitable<void> fulfil(RedemptionEvent e) {
  // Any status other than "unfulfilled" is left alone, and without an id there is nothing to
  // address.
  if (!e.id || e.status != "unfulfilled") co_return;
  auto credentials = eventsub_cached_credentials();
  if (!credentials) co_return;
  auto t = outside().fulfil_redemption(credentials->access_token, credentials->user_id, e.reward.id, *e.id);
  co_await std::move(t);
}

// Runs `action` when this road takes the redemption up, then fulfils it on
// success when `fulfils`. An action not taken up is never started.
Task<void> taken_action(Task<void> action, RedemptionEvent e, bool fulfils) {
  // A redemption claimed elsewhere ends as a success, so the caller sees no error for it. The
  // claim must come before the await, because awaiting is what starts the action.
  if (!take_up(e)) co_return std::expected<void, std::string>{};
  auto r = co_await std::move(action);
  // A failed action skips the fulfilment, so its redemption keeps its status, and the error goes
  // back to the caller.
  if (r && fulfils) {
    auto f = fulfil(e);
    co_await std::move(f);
  }
  co_return r;
}

// A hook failure ends here as a log record, so it cannot make the handling of the event fail. The
// arguments are held by value for the life of the coroutine.
boost::asio::awaitable<void> run_hooks(event_hooks::EventType type, event_hooks::HookEventData data,
                                       std::string what) {
  auto t = hooks().trigger_event_hooks(type, std::move(data));
  auto r = co_await std::move(t);
  if (!r) eventsub_log()->error("[EventSub] Failed to trigger event hooks for {}: {}", what, r.error());
}

}  // namespace

EventSubTimings eventsub_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// Takes effect from the next message on, since the replay check reads the timings anew for each
// one.
void set_eventsub_timings(EventSubTimings timings) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = timings;
}

void reset_seen_messages() {
  auto& s = seen();
  std::lock_guard lock(s.mutex);
  s.order.clear();
  s.ids.clear();
}

// An error comes back for unreadable text or from the redemption and raid handlers. Dropped,
// ignored and unknown messages count as success.
Task<void> eventsub_handle_message(std::string text) {
  auto message = records::read_text<EventSubMessage>(text);
  if (!message) co_return std::unexpected("Failed to parse message: " + message.error());
  const auto& type = message->metadata.message_type;
  if (type == kSessionKeepalive) {
    CORVANE_LOG_DEBUG(eventsub_log(), "[EventSub] Keepalive received");
    co_return std::expected<void, std::string>{};
  }
  if (type == kSessionReconnect) {
    // The client moves to the new address itself (see the message loop).
    eventsub_log()->warn("[EventSub] Reconnect requested");
    co_return std::expected<void, std::string>{};
  }
  if (type == kRevocation) {
    // A revocation passes the same replay check as a notification, so a repeated one is not
    // reported twice.
    if (first_delivery(message->metadata)) eventsub_log()->warn("[EventSub] Subscription revoked");
    co_return std::expected<void, std::string>{};
  }
  if (type == kNotification) {
    const auto& sub = message->metadata.subscription_type;
    const bool redemption = sub == kRedemptionSubscriptionType;
    const bool raid = sub == kRaidSubscriptionType;
    // Other subscriptions leave before the replay check, so their ids take no room in the store.
    if (!redemption && !raid) co_return std::expected<void, std::string>{};
    if (!first_delivery(message->metadata)) co_return std::expected<void, std::string>{};
    if (redemption) {
      eventsub_log()->info("[EventSub] Got redemption notification!");
      auto t = eventsub_handle_redemption(std::move(message->payload));
      co_return co_await std::move(t);
    }
    eventsub_log()->info("[EventSub] Got incoming raid notification!");
    auto t = eventsub_handle_raid(std::move(message->payload));
    co_return co_await std::move(t);
  }
  CORVANE_LOG_DEBUG(eventsub_log(), "[EventSub] Unknown message type: {}", log::outside_text(type));
  co_return std::expected<void, std::string>{};
}

// The order of the blocks is the priority: speech, light, scene switch, chess, word game,
// automation, then event hooks. A reward configured for both speech and a scene switch is
// therefore only spoken.
Task<void> eventsub_handle_redemption(nlohmann::json payload) {
  if (!payload.is_object() || !payload.contains("event")) co_return std::unexpected(std::string("No event in payload"));
  auto read = records::read_value<RedemptionEvent>(payload["event"]);
  if (!read) co_return std::unexpected("Failed to parse redemption: " + read.error());
  RedemptionEvent e = std::move(*read);
  // Refers into e, so e must be copied, not moved, for as long as the id is in use below.
  const std::string& reward_id = e.reward.id;
  print("✨ [EventSub] Redemption: {} redeemed '{}' (reward_id: {})", log::outside_text(e.user_name),
        log::outside_text(e.reward.title), log::outside_text(reward_id));

  // If the speech configurations cannot be loaded, the search goes on with the next kind instead
  // of failing.
  if (auto tts = outside().load_tts_reward_configs()) {
    if (const auto* config = find_reward(*tts, reward_id)) {
      print("🔊 [EventSub] Processing TTS for: {}", log::outside_text(e.reward.title));
      // Creates the coroutine without running it; taken_action decides whether it starts.
      auto action = eventsub_speak_redemption(e);
      auto t = taken_action(std::move(action), e, config->auto_fulfill);
      co_return co_await std::move(t);
    }
  }

  {
    // The configurations live in this block until the await has finished, which keeps the pointer
    // from find_reward valid throughout the action.
    auto configs = outside().load_smart_home_configs();
    if (const auto* config = find_reward(configs, reward_id)) {
      print("💡 [EventSub] Processing Smart Home for: {}", log::outside_text(e.reward.title));
      auto action = eventsub_activate_hue_scene(*config, e);
      auto t = taken_action(std::move(action), e, true);  // a light change is always fulfilled
      co_return co_await std::move(t);
    }
  }

  {
    auto configs = outside().load_scene_switch_configs();
    if (const auto* config = find_reward(configs, reward_id)) {
      print("🎬 [EventSub] Processing Scene Switch for: {}", log::outside_text(e.reward.title));
      // Returns before taken_action, so the redemption id stays unclaimed and the redemption keeps
      // its status.
      if (!config->auto_fulfill) {
        // Left for the streamer's approval (the scene-switch poll lists it).
        eventsub_log()->info("[EventSub] Scene switch for {} waits for approval", log::outside_text(e.user_name));
        co_return std::expected<void, std::string>{};
      }
      auto action = eventsub_switch_scene(*config, e);
      auto t = taken_action(std::move(action), e, true);
      co_return co_await std::move(t);
    }
  }

  auto& h = hooks();
  if (auto chess = h.get_chess_settings()) {
    // Chess, word game and automation rewards bypass taken_action: no claim is made and no
    // fulfilment sent from here. Their failures are logged, and the handler still answers success.
    // If both chess rewards share an id, undo wins.
    if (chess->undo_move_enabled && chess->undo_move_reward_id == reward_id) {
      print("♟️ [EventSub] Processing Chess Undo Move for: {}", log::outside_text(e.user_name));
      auto r = h.undo_chess_move(e.user_name);
      if (r) print("♟️ [EventSub] Chess undo move executed successfully");
      else eventsub_log()->warn("[EventSub] Chess undo move failed: {}", r.error());
      co_return std::expected<void, std::string>{};
    }
    if (chess->flip_board_enabled && chess->flip_board_reward_id == reward_id) {
      print("♟️ [EventSub] Processing Chess Flip Board for: {}", log::outside_text(e.user_name));
      auto r = h.flip_chess_board(e.user_name);
      if (r) print("♟️ [EventSub] Chess flip board executed successfully");
      else eventsub_log()->warn("[EventSub] Chess flip board failed: {}", r.error());
      co_return std::expected<void, std::string>{};
    }
  }

  if (auto wordle = h.get_wordle_settings()) {
    if (wordle->reveal_letter_enabled && wordle->reveal_letter_reward_id == reward_id) {
      print("🟩 [EventSub] Processing Wordle Reveal Letter for: {}", log::outside_text(e.user_name));
      auto r = h.reveal_wordle_letter(e.user_name);
      if (r) print("🟩 [EventSub] Wordle reveal letter executed successfully");
      else eventsub_log()->warn("[EventSub] Wordle reveal letter failed: {}", r.error());
      co_return std::expected<void, std::string>{};
    }
  }

  if (auto automation = h.get_automation_for_reward(reward_id)) {
    print("🤖 [EventSub] Processing Automation '{}' for: {}", log::outside_text(*automation),
          log::outside_text(e.user_name));
    auto t = h.execute_automation(*automation);
    auto r = co_await std::move(t);
    if (r) print("🤖 [EventSub] Automation '{}' executed successfully", log::outside_text(*automation));
    else eventsub_log()->warn("[EventSub] Automation '{}' failed: {}", log::outside_text(*automation), r.error());
    co_return std::expected<void, std::string>{};
  }

  CORVANE_LOG_DEBUG(eventsub_log(), "[EventSub] No config found for reward_id: {} (might be unmanaged reward)",
                    log::outside_text(reward_id));
  // Reached only when no block above matched, so event hooks do not fire for rewards handled
  // there. The viewer count is left empty for a redemption.
  event_hooks::HookEventData data{e.user_name, reward_id, e.user_input, std::nullopt, std::nullopt};
  auto t = run_hooks(event_hooks::EventType::redemption, std::move(data), "redemption");
  co_await std::move(t);
  co_return std::expected<void, std::string>{};
}

// Saving the raid and running the hooks are independent: a failed save is logged and the hooks are
// triggered all the same.
Task<void> eventsub_handle_raid(nlohmann::json payload) {
  if (!payload.is_object() || !payload.contains("event"))
    co_return std::unexpected(std::string("No event in raid payload"));
  auto read = records::read_value<RaidEvent>(payload["event"]);
  if (!read) co_return std::unexpected("Failed to parse raid event: " + read.error());
  RaidEvent e = std::move(*read);
  print("🚨 [EventSub] INCOMING RAID: {} raided with {} viewers!", log::outside_text(e.from_broadcaster_user_name),
        e.viewers);
  auto saved = outside().add_incoming_raid(e.from_broadcaster_user_id, e.from_broadcaster_user_name, e.viewers);
  // The name is captured by value, already in its log form, so the callback does not depend on e
  // still being alive.
  saved.on_success([name = log::outside_text(e.from_broadcaster_user_name)] {
    print("✅ [EventSub] Incoming raid from {} recorded!", name);
  });
  storage::hand_over(saved, [](const std::string& error) {
    eventsub_log()->error("[EventSub] Failed to save raid history: {}", error);
  });
  event_hooks::HookEventData data{e.from_broadcaster_user_name, std::nullopt, std::nullopt, std::nullopt, e.viewers};
  auto t = run_hooks(event_hooks::EventType::raid, std::move(data), "raid");
  co_await std::move(t);
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane::eventsub
