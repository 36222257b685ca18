// Text-to-speech rewards: their configurations and the poll that speaks new
// redemptions. The list in memory is a kept document: a change applies to it
// and queues the file's new text as one step, then waits for the write
// holding nothing.
#include "commands/twitch/tts_rewards.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <ranges>

#include "commands/tts/queue.hpp"
#include "fw/runtime.hpp"
#include "records/rfc3339.hpp"
#include "storage/files.hpp"
#include "storage/kept.hpp"
#include "storage/folders.hpp"
#include "twitch_log.hpp"
#include "poll_pass.hpp"
#include "log/print.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using Configs = std::vector<TTSRewardConfig>;

// The list in memory and its file, one kept document: a change whose save is
// told it failed is not kept (storage/kept.hpp).
storage::kept_document<Configs>& kept() {
  // The three functions give the document its path, its first content and its save. The object is
  // never destroyed, so a task still running at exit can use it.
  static auto* k = new storage::kept_document<Configs>(
      [] { return tts_reward_configs_path(); },
      []() -> std::expected<Configs, std::string> {
        // An unreadable file reads as no rewards; the next save sets it aside.
        auto stored = load_tts_reward_configs();
        return stored ? std::move(*stored) : Configs{};
      },
      [](const Configs& configs) { return save_tts_reward_configs(configs); });
  return *k;
}

// The list; `loaded` tells the callers that log it whether this call read it
// from the file.
Configs filled(bool* loaded = nullptr) {
  // Set by the read below when this very call had to go to the file, as opposed to finding the
  // list in memory.
  bool read = false;
  auto configs = kept().read(&read);
  // A failed read gives an empty list here, so a poll then has no rewards to go through.
  if (!configs) return {};
  // True only for the call that did the reading and found something, which keeps the callers from
  // logging a load on each poll.
  if (loaded) *loaded = read && !configs->empty();
  return std::move(*configs);
}

bool unset_or_blank(const std::optional<std::string>& text) {
  // An empty text also counts as blank, since the search finds nothing in it. "  \n" is blank,
  // while " hi " is not and is later spoken with its spaces.
  return !text || text->find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// Who runs the pass: the command (log lines, status through the signed-in
// state) or the loop (printed lines, status with its own credentials).

void remove_stale(const std::string& reward_id) {
  // The change is handed over without waiting for its write, so a poll is not held up by the disk.
  // The lambda answers whether an entry was erased; a second call for the same reward finds none
  // and answers false.
  kept().hand_over_change([&](Configs& configs) {
    return std::erase_if(configs, [&](const TTSRewardConfig& c) { return c.reward_id == reward_id; }) > 0;
  });
}

// One redemption; answers the "{user}: {text}" line when it was queued.
asio::awaitable<std::optional<std::string>> handle(const Road& road, const TTSRewardConfig& config,
                                                   std::string_view status, const TwitchRedemption& r) {
  // The parameters are references into the frame of tts_pass. They stay valid across the awaits
  // below because tts_pass waits for this coroutine before it moves on.
  auto log = twitch_log();
  auto& set = processed_tts_redemptions();
  const std::string user = log::outside_text(r.user_name);
  // Checked before the "Found" line is logged, because the same redemptions come back on poll
  // after poll and would otherwise fill the log.
  if (set.contains(r.id)) {
    if (road.command()) CORVANE_LOG_DEBUG(log, "[TTS] Skipping already processed: {}", log::outside(r.id));
    co_return std::nullopt;
  }
  if (road.command())
    log->info("[TTS] Found {} redemption: {} from {} - '{}'", status, log::outside(r.id), user,
              log::outside_some(r.user_input));
  // Decides whether this pass may speak the redemption. Only Take goes on; the other answers end
  // here, before anything is queued or fulfilled.
  switch (select_redemption(set, r, true)) {
    case Selection::Take: break;
    case Selection::Seen: co_return std::nullopt;
    case Selection::TakenElsewhere:
      if (road.command()) CORVANE_LOG_DEBUG(log, "[TTS] Skipping {} - taken up elsewhere", log::outside(r.id));
      co_return std::nullopt;
    case Selection::BeforeStart:
      // The dereferenced time below relies on BeforeStart being answered only for a redeemed_at
      // that parses. The same holds for Stale.
      if (road.command())
        log->info("[TTS] Skipping {} - redeemed before app start (redeemed: {}, app start: {})", log::outside(r.id),
                  display_utc(*records::parse_rfc3339(r.redeemed_at)), display_utc(app_start_time()));
      co_return std::nullopt;
    case Selection::Stale:
      if (road.command())
        log->info("[TTS] Skipping {} - older than 5 minutes ({}s ago)", log::outside(r.id),
                  age_seconds(*records::parse_rfc3339(r.redeemed_at), poll_now()));
      co_return std::nullopt;
  }
  if (road.command())
    log->info("[TTS] Processing {} redemption from {}: {}", status, user, log::outside_some(r.user_input));
  else
    log::print_progress("✨ [BackgroundPolling/TTS] Processing from " + user + ": " +
                            log::outside_some(r.user_input));
  // A redemption without words ends here: nothing is queued or spoken, and its status on Twitch is
  // left alone even with auto_fulfill.
  if (unset_or_blank(r.user_input)) co_return std::nullopt;

  const std::string& text = *r.user_input;
  auto queued = tts::tts_enqueue_redemption(tts::TTSRedemption{r.id, r.user_name, text, config.reward_id, config.reward_title, 0,
                                              unix_seconds_now()});
  const std::string where = road.command() ? "[TTS]" : "[BackgroundPolling/TTS]";
  // A text that could not be queued gives no line, so the caller's list does not count it as
  // spoken.
  if (!queued) {
    log->error("{} Failed to enqueue: {}", where, queued.error());
    co_return std::nullopt;
  }
  // The answer carries the name and text as they came, while the log lines pass them through the
  // log helpers first. A caller that logs this line has to do the same.
  std::optional<std::string> line = r.user_name + ": " + text;
  if (road.command()) log->info("[TTS] Playing TTS via system audio: {}", log::outside(text));
  else log::print_progress("🔊 [BackgroundPolling/TTS] Speaking: " + log::outside_text(text));
  // Speaking blocks until the utterance ends: never on an async worker.
  auto speak_task = fw::run_blocking([] { return tts::tts_process_next(); });
  auto spoken = co_await std::move(speak_task);
  if (!spoken) {
    // Not fulfilled: the viewer's points stay refundable.
    log->error("{} Failed to speak: {}", where, spoken.error());
    // The line is still returned, because it stands for a queued text and not for a successful
    // utterance.
    co_return line;
  }
  // The pass also asks for redemptions in other states, and those are spoken but not fulfilled
  // here. Only an unfulfilled one whose reward asks for it goes on.
  if (status != kUnfulfilled || !config.auto_fulfill) co_return line;
  // The command goes through the signed-in state, which has to be set on this road. The loop has
  // no state and sends the change with its own token and user id. A failed fulfilment does not
  // take back the line, as the text has already been spoken.
  if (road.command()) {
    auto fulfilled_task = set_redemption_status(*road.state, config.reward_id, r.id, std::string(kFulfilled));
    auto fulfilled = co_await std::move(fulfilled_task);
    if (!fulfilled) log->error("[TTS] Failed to fulfill redemption: {}", fulfilled.error());
  } else {
    auto fulfilled_task = patch_redemption_status(road.credentials.access_token, road.credentials.user_id,
                                                  config.reward_id, r.id, std::string(kFulfilled));
    (void)co_await std::move(fulfilled_task);
  }
  co_return line;
}

// Both roads share this pass. The road is taken by value, so its credentials live in this frame
// through all the requests.
asio::awaitable<std::vector<std::string>> tts_pass(Road road) {
  auto log = twitch_log();
  bool loaded = false;
  // A copy of the list, so remove_stale can change the kept one during the loop without upsetting
  // the iteration. A reward registered meanwhile is first polled in the next pass.
  Configs configs = filled(&loaded);
  if (loaded && road.command()) log->info("[TTS] Loading {} configs from disk for polling", configs.size());
  std::vector<std::string> spoken;
  for (const auto& config : configs) {
    for (std::string_view status : kPollStatuses) {
      auto page_task = request_redemptions(road.credentials, config.reward_id, status);
      auto page = co_await std::move(page_task);
      // No reply skips only this status of this reward; the rest of the pass goes on.
      if (!page.reply) continue;
      if (road.command())
        CORVANE_LOG_DEBUG(log, "[TTS] API call for {} status {} - HTTP {}", log::outside(config.reward_id), status,
                          page.reply->status_line());
      // Only the command removes a configuration on a 404; the loop leaves the list as it is.
      if (page.reply->status == 404 && road.command()) {
        log->warn("[TTS] Reward {} not found on Twitch - removing stale config", log::outside(config.reward_id));
        remove_stale(config.reward_id);
        // Goes on to the next status, not the next reward, so a removed reward may be asked for
        // again within this pass.
        continue;
      }
      if (!page.readable) continue;
      if (road.command()) CORVANE_LOG_DEBUG(log, "[TTS] Found {} redemptions", page.redemptions.size());
      // The page comes newest first; viewers are spoken in the order they redeemed.
      for (const auto& r : page.redemptions | std::views::reverse) {
        auto handle_task = handle(road, config, status, r);
        // Awaited one at a time, so a redemption's speech has ended before the next one is handled
        // and the order of redeeming is kept.
        auto line = co_await std::move(handle_task);
        if (line) spoken.push_back(std::move(*line));
      }
    }
  }
  // Done once, after the last reward, so that the set of handled ids does not grow for as long as
  // the program runs.
  processed_tts_redemptions().keep_newest(kProcessedIdsKept);
  co_return spoken;
}

}  // namespace

// Also creates the folder when it is missing, so even a plain load can touch the disk or fail with
// a folder error.
std::expected<std::filesystem::path, std::string> tts_reward_configs_path() {
  auto home = storage::known_folders()->profile();
  if (!home) return std::unexpected(std::string("Could not find home directory"));
  auto folder = *home / ".corvane";
  if (auto made = storage::make_folder(folder); !made)
    return std::unexpected("Failed to create data directory: " + made.error());
  return folder / "tts_reward_configs.json";
}

// Tells two cases apart: a file that cannot be read is an error, while nothing stored yet is an
// empty list.
std::expected<Configs, std::string> load_tts_reward_configs() {
  auto path = tts_reward_configs_path();
  if (!path) return std::unexpected(path.error());
  auto stored = storage::load_json_file<Configs>(*path);
  if (!stored) return std::unexpected(stored.error().text("TTS configs"));
  if (!*stored) return Configs{};
  twitch_log()->info("[TTS] Loaded {} configs from {}", (*stored)->size(), path->string());
  // The list sits inside an optional inside the result, hence the two dereferences; the move
  // avoids copying it.
  return std::move(**stored);
}

// Failures found before the write also come back as a failed pending_write, so the caller has a
// single place to wait for the outcome.
storage::pending_write save_tts_reward_configs(const Configs& configs) {
  auto path = tts_reward_configs_path();
  if (!path) return storage::pending_write::failed(path.error());
  // Encoded before the file is locked or set aside, so a list that cannot be encoded leaves the
  // stored file untouched.
  auto text = storage::encode_pretty(configs);
  if (!text) return storage::pending_write::failed("Failed to serialize TTS configs: " + text.error());
  // Held to the end of the function, so setting the old file aside and starting the new write are
  // not mixed with another holder of this file's lock.
  auto lock = storage::lock_file(*path);
  storage::set_aside_if_unreadable<Configs>(*path);
  auto written = storage::write_text_file(*path, *text).prefixed("Failed to write TTS configs: ");
  // The count and path are captured by value because the write may finish after this function has
  // returned and the list has changed again.
  written.on_success([count = configs.size(), where = path->string()] {
    twitch_log()->info("[TTS] Saved {} configs to {}", count, where);
  });
  return written;
}

Configs tts_reward_configs() { return filled(); }

// Drops the list held in memory.
void reset_tts_reward_configs() { kept().forget(); }

// Adds a configuration or replaces the one with the same reward id. Success answers true in both
// cases, so the caller cannot tell them apart.
asio::awaitable<std::expected<bool, std::string>> register_tts_reward(TTSRewardConfig config) {
  auto log = twitch_log();
  auto changed = kept().change([&](Configs& configs) {
    // Erasing first keeps one entry per reward id. A replaced reward moves to the end: registering
    // A again in [A, B] gives [B, A], which is also the order of polling.
    std::erase_if(configs, [&](const TTSRewardConfig& c) { return c.reward_id == config.reward_id; });
    log->info("[TTS] Registering TTS reward: {} ({})", log::outside(config.reward_title),
              log::outside(config.reward_id));
    configs.push_back(config);
    return true;
  });
  // The change is already applied in memory here; this waits for its save.
  auto saved = co_await changed.result();
  if (!saved) {
    log->error("[TTS] Failed to save configs: {}", saved.error());
    co_return std::unexpected(saved.error());
  }
  co_return true;
}

asio::awaitable<Configs> get_tts_reward_configs() {
  bool loaded = false;
  Configs configs = filled(&loaded);
  if (loaded) twitch_log()->info("[TTS] Loading {} configs from disk", configs.size());
  co_return configs;
}

// An unknown reward id is not an error: the answer is false. An error means that the save failed.
asio::awaitable<std::expected<bool, std::string>> delete_tts_reward_config(std::string reward_id) {
  auto log = twitch_log();
  bool removed = false;
  auto changed = kept().change([&](Configs& configs) {
    // Kept outside the lambda because it serves twice, as the answer to the document and as the
    // result of the call.
    removed = std::erase_if(configs, [&](const TTSRewardConfig& c) { return c.reward_id == reward_id; }) > 0;
    if (removed) log->info("[TTS] Deleted config for reward {}", log::outside(reward_id));
    return removed;
  });
  auto saved = co_await changed.result();
  if (!saved) {
    log->error("[TTS] Failed to save configs after delete: {}", saved.error());
    co_return std::unexpected(saved.error());
  }
  co_return removed;
}

// One set for the command and the loop, so a redemption spoken by one is not spoken again by the
// other. It is never destroyed, like the kept document.
ProcessedIds& processed_tts_redemptions() {
  static ProcessedIds* ids = new ProcessedIds();
  return *ids;
}

// The command's poll. Without a signed-in user it fails before any request is sent.
Task<std::vector<std::string>> poll_tts_redemptions(AppState& state) {
  auto access = helix_access(state, "Not authenticated", "No user ID");
  if (!access) co_return std::unexpected(access.error());
  auto pass_task = tts_pass(Road{&state, {access->access_token, access->user_id}});
  co_return co_await std::move(pass_task);
}

// The loop's poll. The null state is what marks this road, so code reached from it must use the
// credentials. The spoken lines are dropped, since nobody waits for them.
asio::awaitable<void> background_tts_poll(PollCredentials credentials) {
  auto pass_task = tts_pass(Road{nullptr, std::move(credentials)});
  (void)co_await std::move(pass_task);
}

}  // namespace corvane::twitch
