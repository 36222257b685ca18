// The scene-switch and smart-home redemption polls: one pass over the
// configured rewards' newest unfulfilled and fulfilled redemptions, run by
// the poll commands (log lines, stale rewards removed, the sets bounded) and
// by the background loop (printed lines).
#include "commands/twitch/reward_polls.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "commands/twitch/scene_switch.hpp"
#include "commands/twitch/smart_home.hpp"
#include "records/rfc3339.hpp"
#include "records/source.hpp"
#include "storage/folders.hpp"
#include "twitch_log.hpp"
#include "poll_pass.hpp"
#include "log/print.hpp"
#include "processed_id_file.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;

enum class Kind { SceneSwitch, SmartHome };

// The two values a pass needs from either config type, so that the pass can treat both kinds
// alike.
struct Reward {
  std::string id;
  bool auto_fulfill = false;
};

void print(const std::string& line) { log::print_progress(line); }

const char* tag(Kind kind) { return kind == Kind::SceneSwitch ? "[SceneSwitch]" : "[SmartHome]"; }
// One set per kind, used by the poll command and the background loop alike, so what one has
// recorded the other skips.
ProcessedIds& processed(Kind kind) {
  return kind == Kind::SceneSwitch ? scene_switch_processed_ids() : processed_smart_home_redemptions();
}
ProcessedIdFile& scene_switch_processed_file() {
  static auto* f = new ProcessedIdFile("processed_scene_switch_redemptions.json", "[SceneSwitch]");
  return *f;
}
// What was recorded survives a restart.
void recorded(Kind kind) {
  // Saves the whole set, not one id, so it can be called once after several ids were added.
  if (kind == Kind::SmartHome) save_processed_smart_home_redemptions(processed_smart_home_redemptions());
  else scene_switch_processed_file().save(scene_switch_processed_ids());
}
bool filled(Kind kind) {
  // For scene switches the answer is true only when ids were just read from the file, so passes
  // that find the set already filled report no load.
  return kind == Kind::SmartHome ? fill_processed_smart_home_redemptions()
                                 : scene_switch_processed_file().fill(scene_switch_processed_ids());
}

// Copies id and auto_fulfill out of the configs, so a reward removed or added while the pass is
// waiting does not disturb its loop; the change counts from the next pass. With no configs the
// list is empty and the pass sends no request.
std::vector<Reward> rewards(Kind kind, const Road& road) {
  auto log = twitch_log();
  std::vector<Reward> out;
  if (kind == Kind::SceneSwitch) {
    for (const auto& c : scene_switch_configs()) {
      if (road.command())
        log->info("[SceneSwitch] Monitoring reward: {} (id: {})", log::outside_text(c.reward_title),
                  log::outside_text(c.reward_id));
      out.push_back({c.reward_id, c.auto_fulfill});
    }
    if (road.command()) {
      log->info("[SceneSwitch] Polling with {} scene switch reward IDs", out.size());
      if (out.empty()) log->info("[SceneSwitch] No scene switch configs found, skipping poll");
    }
  } else {
    std::vector<std::string> ids;
    for (const auto& c : smart_home_configs()) {
      out.push_back({c.reward_id, c.auto_fulfill});
      // Collected for the log line alone; the requests use the ids in out.
      ids.push_back(records::debug_quoted(c.reward_id));
    }
    if (road.command())
      log->info("[SmartHome] Polling with {} reward IDs: [{}]", out.size(), fmt::join(ids, ", "));
  }
  return out;
}

// Takes the reward out of the list of its kind. The write is not awaited, so the pass goes on and
// a failed save only shows up in the log.
void remove_stale_reward(Kind kind, const std::string& reward_id) {
  auto log = twitch_log();
  log->warn("{} Reward {} not found on Twitch - removing stale config", tag(kind), log::outside_text(reward_id));
  auto removed = kind == Kind::SceneSwitch ? remove_scene_switch_config(reward_id) : remove_smart_home_config(reward_id);
  // The callback gets its own copy of the tag and the logger, because this function has returned
  // by the time a late failure arrives.
  storage::hand_over(removed, [log, where = std::string(tag(kind))](const std::string& error) {
    log->error("{} Failed to save updated configs: {}", where, error);
  });
}

// Not yet recorded and not too old (a time that does not read is not too old).
bool looks_new(ProcessedIds& set, const TwitchRedemption& r) {
  // Only looks and records nothing. The binding decision is made by select_redemption, since
  // another pass may take the redemption in between.
  if (set.contains(r.id)) return false;
  auto at = records::parse_rfc3339(r.redeemed_at);
  // Uses the same limit as select_redemption: with the default, 300 seconds is still new and 301
  // is not.
  return !at || age_seconds(*at, poll_now()) <= redemption_age_limit().count();
}

// Runs the scene behind the redemption. Both branches answer with the scene or an error text, so
// take() needs no case for each kind.
asio::awaitable<std::expected<std::string, std::string>> hand_over(Kind kind, const std::string& reward_id,
                                                                   const TwitchRedemption& r) {
  if (kind == Kind::SceneSwitch) {
    auto task = process_scene_switch_internal(r.id, reward_id, r.user_name, r.user_input);
    co_return co_await std::move(task);
  }
  auto task = process_smart_home_redemption_internal(r.id, reward_id, r.user_name, r.user_input);
  co_return co_await std::move(task);
}

// Marks a redemption as fulfilled after its scene was handed over. It returns nothing, so a failed
// status change is reported at most and take() still answers the scene.
asio::awaitable<void> fulfil(Kind kind, const Road& road, const Reward& reward, const TwitchRedemption& r) {
  auto log = twitch_log();
  if (road.command()) {
    // This branch dereferences road.state, so command() must be true only when a state is set. The
    // background road carries a null state and uses the credentials it was given instead.
    auto task = set_redemption_status(*road.state, reward.id, r.id, std::string(kFulfilled));
    auto done = co_await std::move(task);
    if (done)
      log->info("{} Fulfilled redemption {} for user {}", tag(kind), log::outside_text(r.id),
                log::outside_text(r.user_name));
    else log->error("{} Failed to fulfill redemption {}: {}", tag(kind), log::outside_text(r.id), done.error());
    co_return;
  }
  auto task = patch_redemption_status(road.credentials.access_token, road.credentials.user_id, reward.id, r.id,
                                      std::string(kFulfilled));
  auto done = co_await std::move(task);
  if (!done && kind == Kind::SmartHome) print("⚠️ [BackgroundPolling] Failed to fulfill: " + done.error());
}

// One redemption that looked new; answers the scene handed over.
asio::awaitable<std::optional<std::string>> take(Kind kind, const Road& road, const Reward& reward,
                                                 std::string_view status, const TwitchRedemption& r) {
  auto log = twitch_log();
  auto& set = processed(kind);
  // false means a redemption made before the program started is not ruled out for that reason;
  // only the age limit counts.
  const auto selection = select_redemption(set, r, false);
  // Any answer but Seen has added an id. The save is asked for before the scene runs, so a restart
  // does not run the same redemption again. The price is that a failed hand-over is not tried
  // again.
  if (selection != Selection::Seen) recorded(kind);
  if (selection != Selection::Take) co_return std::nullopt;
  const std::string user = log::outside_text(r.user_name);
  if (road.command()) {
    if (kind == Kind::SceneSwitch)
      log->info("[SceneSwitch] Processing {} redemption {} from {}", status, log::outside_text(r.id), user);
    else
      log->info("[SmartHome] Processing redemption {} from {} (reward: {})", log::outside_text(r.id), user,
                log::outside_text(reward.id));
  } else {
    print(kind == Kind::SceneSwitch ? "✨ [BackgroundPolling/SceneSwitch] Processing from " + user + " for scene switch"
                                    : "✨ [BackgroundPolling] Processing redemption from " + user +
                                          " (reward: " + log::outside_text(reward.id) + ")");
  }
  auto handed_task = hand_over(kind, reward.id, r);
  auto handed = co_await std::move(handed_task);
  // The id stays recorded, and the empty answer keeps this redemption out of the returned scenes.
  // It is not marked fulfilled either.
  if (!handed) {
    if (road.command())
      log->error("{} {}: {}", tag(kind), kind == Kind::SceneSwitch ? "FAILED to enqueue scene switch" : "FAILED to process",
                 handed.error());
    else if (kind == Kind::SceneSwitch) log->error("[BackgroundPolling/SceneSwitch] Failed: {}", handed.error());
    else print("❌ [BackgroundPolling] Failed to process: " + handed.error());
    co_return std::nullopt;
  }
  const std::string scene = log::outside_text(*handed);
  if (road.command())
    log->info("{} SUCCESS: {} scene {} for user {}", tag(kind), kind == Kind::SceneSwitch ? "Enqueued" : "Activated",
              scene, user);
  else
    print(kind == Kind::SceneSwitch ? "✅ [BackgroundPolling/SceneSwitch] Enqueued scene " + scene + " for " + user
                                    : "✅ [BackgroundPolling] Activated scene " + scene + " for " + user);
  // A switch held for approval is fulfilled by the approval, a rejected one canceled.
  const bool fulfils = status == kUnfulfilled && (kind == Kind::SmartHome || reward.auto_fulfill);
  // Smart-home redemptions are fulfilled whatever auto_fulfill says; for scene switches the
  // setting decides. A redemption found under another status than unfulfilled is left as it is.
  if (fulfils) {
    auto fulfil_task = fulfil(kind, road, reward, r);
    co_await std::move(fulfil_task);
  }
  co_return std::move(*handed);
}

// One full round for a kind: fill the set, then for each reward and status fetch a page, sort out
// old entries and take the new ones in turn. A problem with one page skips that page only. The
// result lists the scenes handed over. road is taken by value because the coroutine uses it after
// its caller may have moved on.
asio::awaitable<std::vector<std::string>> pass(Kind kind, Road road) {
  auto log = twitch_log();
  // filled() must stand first: it does the loading, and with the operands swapped a background
  // pass would skip it and start with an empty set.
  if (filled(kind) && road.command())
    log->info("{} Loaded {} processed redemption IDs from disk", tag(kind), processed(kind).size());
  std::vector<std::string> handed;
  for (const auto& reward : rewards(kind, road)) {
    if (road.command()) log->info("{} Checking reward_id: {}", tag(kind), log::outside_text(reward.id));
    for (std::string_view status : kPollStatuses) {
      auto page_task = request_redemptions(road.credentials, reward.id, status);
      auto page = co_await std::move(page_task);
      // Nothing came back for this status; the next status and the remaining rewards are still
      // tried.
      if (!page.reply) continue;
      if (!page.reply->ok()) {
        if (!road.command()) continue;
        // Only a command pass removes configs; the background pass has already moved on above. The
        // reward stays in this pass's own list, so another status can bring it here again, and
        // removing a missing id then changes nothing.
        if (page.reply->status == 404) remove_stale_reward(kind, reward.id);
        else
          log->error("{} API returned status {} for reward {}: {}", tag(kind), page.reply->standard_status_line(),
                     log::outside_text(reward.id),
                     page.reply->body_readable ? log::outside_text(page.reply->body) : "Could not read error body");
        continue;
      }
      if (!page.readable) {
        if (road.command() && kind == Kind::SmartHome)
          log->error("[SmartHome] Failed to parse API response for reward {}: {}", log::outside_text(reward.id),
                     page.unreadable);
        continue;
      }
      // Holds pointers into page.redemptions. They stay valid across the awaits below because page
      // lives to the end of this round and its vector is not changed.
      std::vector<const TwitchRedemption*> fresh;
      for (const auto& r : page.redemptions)
        if (looks_new(processed(kind), r)) fresh.push_back(&r);
      // The old ones are recorded as seen, unprocessed.
      bool stale = false;
      for (const auto& r : page.redemptions)
        if (!processed(kind).contains(r.id) && !looks_new(processed(kind), r))
          stale = select_redemption(processed(kind), r, false) != Selection::Seen || stale;
      // One save per page, however many old redemptions it held.
      if (stale) recorded(kind);
      if (fresh.empty()) continue;
      if (road.command())
        log->info("{} Found {} new {} redemptions for reward {}", tag(kind), fresh.size(), status,
                  log::outside_text(reward.id));
      // Taken one at a time in the order of the page, so one redemption's scene is handed over
      // before the next is looked at.
      for (const auto* r : fresh) {
        auto take_task = take(kind, road, reward, status, *r);
        auto scene = co_await std::move(take_task);
        // Redemptions that were passed over or failed answer nothing and are left out.
        if (scene) handed.push_back(std::move(*scene));
      }
    }
  }
  // Trimmed once at the end, so no id recorded in this pass is dropped while its pages are still
  // being worked through.
  processed(kind).keep_newest(kProcessedIdsKept);
  co_return handed;
}

// Takes the credentials from the signed-in state on each call, where the background polls are
// given theirs. Without a sign-in it fails before any request or file access.
Task<std::vector<std::string>> command_pass(Kind kind, AppState& state) {
  auto access = helix_access(state, "Not authenticated", "No user ID");
  if (!access) co_return std::unexpected(access.error());
  auto pass_task = pass(kind, Road{&state, {access->access_token, access->user_id}});
  co_return co_await std::move(pass_task);
}

}  // namespace

// Created on first use and not freed, so code still running at exit can use it.
ProcessedIds& scene_switch_processed_ids() {
  static ProcessedIds* ids = new ProcessedIds();
  return *ids;
}

Task<std::vector<std::string>> poll_scene_switch_redemptions(AppState& state) {
  return command_pass(Kind::SceneSwitch, state);
}

Task<std::vector<std::string>> poll_smart_home_redemptions(AppState& state) {
  return command_pass(Kind::SmartHome, state);
}

// The credentials are moved into the road, and the list of scenes is dropped because the loop has
// no one to give it to.
asio::awaitable<void> background_scene_switch_poll(PollCredentials credentials) {
  auto task = pass(Kind::SceneSwitch, Road{nullptr, std::move(credentials)});
  (void)co_await std::move(task);
}

asio::awaitable<void> background_smart_home_poll(PollCredentials credentials) {
  // A null state sets this apart from the command: the pass prints its progress and fulfils with
  // the credentials given here.
  auto task = pass(Kind::SmartHome, Road{nullptr, std::move(credentials)});
  (void)co_await std::move(task);
}

}  // namespace corvane::twitch
