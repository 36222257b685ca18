/*
 * Matches chat messages against the broadcaster's custom commands and maintains the list behind
 * them. The matcher and the interface functions share one kept list, loaded from
 * chat_commands.json; edits and recorded uses reach it as functions that alter the list and return
 * whether anything changed. New and updated commands pass their rules before the change, and the
 * reply to an edit is made from the result of its write. Cooldowns are separate from the file:
 * they live in two maps in memory and start empty with each run.
 */
#include "commands/chat_commands/chat_commands.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "commands/settings/settings.hpp"
#include "fw/runtime.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "rules/rules.hpp"
#include "rules/triggers.hpp"
#include "state/cooldowns.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "storage/kept.hpp"
#include "text/strings.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::chat_commands {
namespace {

auto commands_log() { return log::module("chat_commands"); }

template <class... A>
void print(fmt::format_string<A...> format, A&&... args) {
  log::print_progress(fmt::format(format, std::forward<A>(args)...));
}

// Guards the time each command last fired, in seconds, by command id; an id not in the map has no
// cooldown running. Nothing here holds this mutex and g_user_mutex together, so there is no lock
// order to keep.
std::mutex g_global_mutex;
std::map<std::string, std::uint64_t> g_global_cooldowns;
std::mutex g_user_mutex;
// Keyed by command id and lower-cased sender, so "Ann" and "ann" share one cooldown.
std::map<std::pair<std::string, std::string>, std::uint64_t> g_user_cooldowns;
std::size_t g_user_sweep_at = state::kCooldownSweepFloor;  // under g_user_mutex

// The matcher's record_command_use calls in progress; uses_recorded() is true at zero.
std::atomic<int> g_recording{0};

std::mutex g_clock_mutex;
std::function<std::uint64_t()> g_clock;

std::uint64_t now_seconds() {
  {
    std::lock_guard lock(g_clock_mutex);
    // The clock runs with g_clock_mutex held, so it must not call set_cooldown_clock, which takes
    // the same mutex.
    if (g_clock) return g_clock();
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A time before the epoch becomes 0, since the cast to unsigned would turn it into a huge
  // number.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<std::vector<ChatCommand>, storage::load_failure> read_commands() {
  auto loaded = storage::load_json_file<CommandsData>(chat_commands_path());
  if (!loaded) return std::unexpected(loaded.error());
  // A load that succeeds without a document is an empty list, not an error. The difference matters
  // to kept(): after an error changes are refused, after an empty list the first command can be
  // added.
  if (!*loaded) return std::vector<ChatCommand>{};
  return std::move((*loaded)->commands);
}

void log_load_failure(const storage::load_failure& failure) {
  commands_log()->error("[ChatCommands] {}", failure.text("commands file"));
}

// The commands as loaded: each value its rule refuses is said once.
void note_loaded(std::vector<ChatCommand> commands) {
  for (auto& c : commands) {
    auto r = rules::Reader::noting(fmt::format("the custom command {} in {}", c.id, chat_commands_path().string()));
    r.trigger(c.trigger, rules::command_trigger, "command:" + c.id)
        .number(c.cooldown_seconds, rules::cooldown_seconds)
        .number(c.user_cooldown_seconds, rules::cooldown_seconds)
        .lines(c.response, rules::command_response)
        .text(c.description, rules::command_description);
  }
}

// The list the matcher and the commands use, kept with its file: a change
// whose save is told it failed is not kept (storage/kept.hpp). A file that
// does not read is never written over: every change of it fails.
storage::kept_document<std::vector<ChatCommand>>& kept() {
  // Allocated once and never destroyed, so calls made while the process exits still find it. The
  // three functions supply the path, the load and the save.
  static auto* k = new storage::kept_document<std::vector<ChatCommand>>(
      []() -> std::expected<std::filesystem::path, std::string> { return chat_commands_path(); },
      []() -> std::expected<std::vector<ChatCommand>, std::string> {
        auto commands = read_commands();
        if (!commands) {
          // Logged here because readers go on with an empty list and drop the reason; the returned
          // text is what a refused change reports.
          log_load_failure(commands.error());
          return std::unexpected(commands.error().text("commands file"));
        }
        // Works on a copy: refused values are noted, but the list is kept as the file holds it.
        note_loaded(*commands);
        return std::move(*commands);
      },
      [](const std::vector<ChatCommand>& commands) { return save_chat_commands(commands); });
  return *k;
}

// The list, empty when the file does not read (which is logged).
std::vector<ChatCommand> kept_commands(bool* loaded = nullptr) {
  // The caller receives a vector of its own and can walk it without a lock while others change the
  // kept list.
  auto commands = kept().read(loaded);
  return commands ? std::move(*commands) : std::vector<ChatCommand>{};
}

std::string normalised_trigger(std::string trigger) {
  // "hi" becomes "!hi", "!hi" stays as it is, and an empty trigger becomes "!".
  if (!trigger.empty() && trigger.front() == '!') return trigger;
  return "!" + trigger;
}

// The command's values read through their rules (the trigger with its "!" and
// taken by nothing else in chat); what `stored` holds already stays. The first
// refusal, or none.
std::optional<std::string> refusal(std::string& trigger, std::uint32_t& cooldown, std::uint32_t& user_cooldown,
                                   std::string_view own, const ChatCommand* stored) {
  rules::Reader r;
  // Trimming has to come before the "!" is added: " !hi" would otherwise start with a space and
  // become "! !hi". The result is written back through the reference, so the caller goes on with
  // the normalised trigger.
  std::string typed(rules::trimmed(trigger));
  trigger = normalised_trigger(std::move(typed));
  // `own` names the command being edited, so that its present trigger does not count as taken. The
  // stored pointers are null for a new command, which has no earlier values to keep.
  r.trigger(trigger, rules::command_trigger, own, stored ? &stored->trigger : nullptr)
      .number(cooldown, rules::cooldown_seconds, stored ? &stored->cooldown_seconds : nullptr)
      .number(user_cooldown, rules::cooldown_seconds, stored ? &stored->user_cooldown_seconds : nullptr);
  return r.refusal();
}

// What the bot answers and how the list describes it, read through their rules.
// What the command holds already stays (`stored`, none for a new command).
std::optional<std::string> texts_refusal(std::string& response, std::string& description,
                                         const ChatCommand* stored = nullptr) {
  rules::Reader r;
  // An update carries all the editable fields, even when only `enabled` changes. Without the
  // stored values, a command whose old text breaks a rule could not even be switched off.
  r.lines(response, rules::command_response, stored ? &stored->response : nullptr)
      .text(description, rules::command_description, stored ? &stored->description : nullptr);
  return r.refusal();
}

// Remaining seconds of a cooldown that refuses the trigger.
std::optional<std::uint64_t> refused(const std::optional<std::uint64_t>& last, std::uint64_t now, std::uint32_t cooldown) {
  // Never fired, so nothing to wait for.
  if (!last) return std::nullopt;
  const std::uint64_t elapsed = now - *last;  // a clock set back gives a huge value: no cooldown
  // Fired at 100 with a cooldown of 5: at 103 the elapsed 3 leaves 2 seconds, at 105 the trigger
  // is free. A cooldown of 0 never refuses, as no unsigned value is below 0.
  if (elapsed < cooldown) return cooldown - elapsed;
  return std::nullopt;
}

// Returns the time by value, so the lock is held for the search alone and not while the caller
// compares.
template <class K>
std::optional<std::uint64_t> lookup(std::mutex& mutex, const std::map<K, std::uint64_t>& map, const K& key) {
  std::lock_guard lock(mutex);
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::filesystem::path chat_commands_path() { return storage::data_folder_path() / "chat_commands.json"; }

std::vector<ChatCommand> load_chat_commands() {
  // Goes to the file on each call and leaves the kept list alone; the matcher uses kept_commands()
  // instead.
  auto commands = read_commands();
  if (!commands) {
    log_load_failure(commands.error());
    return {};
  }
  return std::move(*commands);
}

storage::pending_write save_chat_commands(const std::vector<ChatCommand>& commands) {
  const auto path = chat_commands_path();
  (void)storage::make_folder(path.parent_path());  // a failure shows in the write
  auto text = storage::encode_pretty(CommandsData{commands});
  // An encoding failure comes back as an already failed write, so callers handle it like a disk
  // error, and the file is not touched.
  if (!text) return storage::pending_write::failed("Failed to serialize commands: " + text.error());
  auto written = storage::write_text_file(path, *text).prefixed("Failed to write commands file: ");
  // The callback can run after this function has returned, so it holds its own count and path and
  // no reference to the list.
  written.on_success([count = commands.size(), where = path.string()] {
    commands_log()->info("[ChatCommands] Saved {} commands to {}", count, where);
  });
  return written;
}

void invalidate_commands_cache() {
  // Drops only the kept list; running cooldowns stay.
  kept().forget();
  print("🔄 [ChatCommands] Cache invalidated - next check will reload from disk");
}

void record_command_use(const std::string& id) {
  kept().hand_over_change([&](std::vector<ChatCommand>& commands) {
    auto it = std::find_if(commands.begin(), commands.end(), [&](const ChatCommand& c) { return c.id == id; });
    // The command may have been deleted since it matched. Returning false reports that nothing
    // changed.
    if (it == commands.end()) return false;
    ++it->use_count;
    it->last_used = records::rfc3339_now();
    return true;
  });
}

std::vector<std::pair<std::string, std::string>> match_chat_command(const std::string& message,
                                                                    const std::string& sender) {
  bool loaded = false;
  // One snapshot serves the whole loop, so recording a use below, which changes the kept list,
  // cannot disturb the iteration.
  const std::optional<std::vector<ChatCommand>> cached = kept_commands(&loaded);
  if (loaded) print("📂 [ChatCommands] Loaded {} commands from disk", cached->size());

  std::vector<std::pair<std::string, std::string>> out;
  // Filled on first need and then reused: the message is lowered only if some command is enabled,
  // the sender only if a trigger gets past its global cooldown.
  std::optional<std::string> lowered_message, lowered_sender;
  for (const ChatCommand& command : *cached) {
    if (!command.enabled) continue;
    if (!lowered_message) lowered_message = text::to_lower(message);
    const std::string trigger = text::to_lower(command.trigger);
    // The trigger must be the whole message or be followed by a space: "!hi" matches "!HI" and
    // "!hi bob" but not "!hire". The size check comes first and keeps the index in range.
    const bool matches = *lowered_message == trigger ||
                         (lowered_message->size() > trigger.size() && lowered_message->starts_with(trigger) &&
                          (*lowered_message)[trigger.size()] == ' ');
    if (!matches) continue;

    const std::uint64_t now = now_seconds();
    // Both cooldowns are checked before either is set, so a refused attempt does not extend the
    // wait. The global one comes first and, when it refuses, the sender is not looked at.
    if (auto left = refused(lookup(g_global_mutex, g_global_cooldowns, command.id), now, command.cooldown_seconds)) {
      print("⏳ [ChatCommands] {} on global cooldown ({}s remaining)", command.trigger, *left);
      continue;
    }
    if (!lowered_sender) lowered_sender = text::to_lower(sender);
    const auto user_key = std::make_pair(command.id, *lowered_sender);
    if (auto left = refused(lookup(g_user_mutex, g_user_cooldowns, user_key), now, command.user_cooldown_seconds)) {
      print("⏳ [ChatCommands] {} on user cooldown for {} ({}s remaining)", command.trigger, log::outside(sender),
            *left);
      continue;
    }
    {
      // From here the trigger counts as accepted. Both maps get the `now` that was checked, not a
      // second reading of the clock.
      std::lock_guard lock(g_global_mutex);
      g_global_cooldowns[command.id] = now;
    }
    {
      std::lock_guard lock(g_user_mutex);
      g_user_cooldowns[user_key] = now;
      std::uint64_t longest = 0;
      // The sweep uses the longest user cooldown of any command, because its test sees only the
      // time and not which command it belongs to. With cooldowns of 30 and 600, an entry 40
      // seconds old is kept, since it may belong to the second command.
      for (const ChatCommand& c : *cached) longest = std::max<std::uint64_t>(longest, c.user_cooldown_seconds);
      // As refused() reads it: a clock set back frees everyone.
      state::forget_expired_cooldowns(g_user_cooldowns, g_user_sweep_at,
                                      [&](std::uint64_t last) { return now - last >= longest; });
    }
    // In place: the write is handed to the storage writer, and a pool job
    // would wait behind the network's requests and be dropped at exit.
    ++g_recording;
    record_command_use(command.id);
    --g_recording;

    // The word put in for "{channel}" when the settings do not load or hold no Twitch account.
    std::string channel = "channel";
    if (auto settings = settings::load_settings(); settings && settings->twitch) channel = settings->twitch->user_name;
    // "{user}" gets the sender's name as it was written, not the lowered form used as the cooldown
    // key.
    std::string reply = text::replace_all(text::replace_all(command.response, "{user}", sender), "{channel}", channel);
    commands_log()->info("[ChatCommands] Triggered {} by {}", command.trigger, log::outside(sender));
    // The loop does not stop at a match: each command that fits and is off cooldown adds its own
    // reply.
    out.emplace_back(std::move(reply), command.id);
  }
  return out;
}

void set_cooldown_clock(std::function<std::uint64_t()> clock) {
  // Waits for a now_seconds() call that is still running the old clock.
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

bool uses_recorded() { return g_recording.load() == 0; }

void clear_cooldowns() {
  {
    std::lock_guard lock(g_global_mutex);
    g_global_cooldowns.clear();
  }
  std::lock_guard lock(g_user_mutex);
  g_user_cooldowns.clear();
  // Reset together with the map it belongs to, under the same lock.
  g_user_sweep_at = state::kCooldownSweepFloor;
}

// ---- interface commands --------------------------------------------------------

storage::after_write<std::expected<ChatCommand, std::string>> add_chat_command(
    std::string trigger, std::string response, std::string description, std::uint32_t cooldown,
    std::uint32_t user_cooldown) {
  using Reply = std::expected<ChatCommand, std::string>;
  if (auto refused = texts_refusal(response, description))
    return storage::answered(Reply(std::unexpected(std::move(*refused))));
  // A new command has no id yet, so `own` is the bare prefix.
  if (auto refused = refusal(trigger, cooldown, user_cooldown, "command:", nullptr))
    return storage::answered(Reply(std::unexpected(std::move(*refused))));
  // refusal() has already put the "!" in front; normalised_trigger leaves a leading "!" alone, so
  // it is not doubled. The command starts enabled, with no last use and a count of 0.
  ChatCommand command{records::new_uuid_v4(), normalised_trigger(std::move(trigger)), std::move(response),
                      std::move(description), cooldown, user_cooldown, true, records::rfc3339_now(), std::nullopt, 0};
  // An existing file that does not read is kept: adding fails with its reason.
  auto saved = kept().change([&](std::vector<ChatCommand>& commands) {
    // Pushed as a copy, because the reply below still needs the command.
    commands.push_back(command);
    return true;
  });
  // The caller gets the new command only once its write has succeeded; otherwise the write's error
  // is the answer.
  return saved.reply([command](const storage::write_result& w) -> Reply {
    if (!w) return std::unexpected(w.error());
    print("✅ [ChatCommands] Added new command: {} -> {}", command.trigger, command.response);
    return command;
  });
}

storage::after_write<std::expected<ChatCommand, std::string>> update_chat_command(
    std::string id, std::string trigger, std::string response, std::string description, std::uint32_t cooldown,
    std::uint32_t user_cooldown, bool enabled) {
  using Reply = std::expected<ChatCommand, std::string>;
  const auto commands = kept_commands();
  // Points into the local copy and only supplies the old values to the rules. An unknown id passes
  // null here and is reported further down.
  const auto stored = std::find_if(commands.begin(), commands.end(), [&](const ChatCommand& c) { return c.id == id; });
  if (auto refused = texts_refusal(response, description, stored == commands.end() ? nullptr : &*stored))
    return storage::answered(Reply(std::unexpected(std::move(*refused))));
  if (auto refused = refusal(trigger, cooldown, user_cooldown, "command:" + id,
                             stored == commands.end() ? nullptr : &*stored))
    return storage::answered(Reply(std::unexpected(std::move(*refused))));
  std::optional<ChatCommand> updated;
  auto saved = kept().change([&](std::vector<ChatCommand>& commands) {
    // Searched again in the live list, which may have changed since the copy above was taken.
    auto it = std::find_if(commands.begin(), commands.end(), [&](const ChatCommand& c) { return c.id == id; });
    if (it == commands.end()) return false;
    // The three strings are moved into the list, so use `updated` after this, not the parameters.
    // Id, creation time, last use and use count keep their values.
    it->trigger = normalised_trigger(std::move(trigger));
    it->response = std::move(response);
    it->description = std::move(description);
    it->cooldown_seconds = cooldown;
    it->user_cooldown_seconds = user_cooldown;
    it->enabled = enabled;
    updated = *it;
    return true;
  });
  // A change can come to nothing in two ways: the id is unknown, or the change itself was refused.
  // Only the first is "not found"; a refusal goes on to reply() with its own reason.
  if (!updated && !saved.refused()) return storage::answered(Reply(std::unexpected("Command not found: " + id)));
  return saved.reply([updated](const storage::write_result& w) -> Reply {
    // Must come before `updated` is read, which is empty when the change was refused.
    if (!w) return std::unexpected(w.error());
    commands_log()->info("[ChatCommands] Updated command: {}", updated->trigger);
    return *updated;
  });
}

storage::after_write<std::expected<void, std::string>> delete_chat_command(std::string id) {
  using Reply = std::expected<void, std::string>;
  bool found = false;
  auto saved = kept().change([&](std::vector<ChatCommand>& commands) {
    // Erasing nothing returns false, so an unknown id leaves the list unchanged.
    found = std::erase_if(commands, [&](const ChatCommand& c) { return c.id == id; }) > 0;
    return found;
  });
  // As in update_chat_command, a refused change must not be reported as a missing command.
  if (!found && !saved.refused()) return storage::answered(Reply(std::unexpected("Command not found: " + id)));
  return saved.reply([id](const storage::write_result& w) -> Reply {
    if (!w) return std::unexpected(w.error());
    commands_log()->info("[ChatCommands] Deleted command: {}", id);
    return {};
  });
}

// A file that does not read gives an empty list here, not an error; the reason goes to the log.
std::expected<std::vector<ChatCommand>, std::string> get_chat_commands() { return kept_commands(); }

}  // namespace corvane::chat_commands
