// The chat sender's pace: each account's writes, counted as Twitch counts
// them for the account's role here, and stored so that a restart keeps them.
#include <chrono>

#include "chat_state.hpp"
#include "irc_lines.hpp"
#include "sender_state.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {

using namespace sending;

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds counted_window(const ChatTimings& timings) { return timings.pace_window + timings.pace_margin; }

std::expected<std::filesystem::path, std::string> pace_file() {
  return storage::app_data_file("chat_pace.json", "Failed to create data directory: {}");
}

// The stored pace, read once: the writes a run before this one made in the
// last counted window count here too. A file that cannot be read holds every
// account as after a full window, since its writes may have been anywhere in it.
void load_paces_locked(SenderState& s) {
  if (std::exchange(s.paces_loaded, true)) return;
  const auto counted = counted_window(chat_timings());
  auto path = pace_file();
  auto text = path ? storage::read_text_file(*path)
                   : std::expected<std::optional<std::string>, std::string>(std::unexpect, path.error());
  if (text && !*text) return;  // nothing stored
  std::optional<StoredPace> stored;
  if (text) stored = decode_stored_pace(**text);
  if (!stored) {
    chat_log()->warn("[Chat] The stored chat pace could not be read ({}): the first chat line waits {}",  // log: own text (storage's reason)
                     text ? std::string("not a stored pace") : text.error(), fmt::format("{} ms", counted.count()));
    s.pace_unknown_until = Clock::now() + counted;
    return;
  }
  const auto steady_now = Clock::now();
  // In milliseconds, where any stored number stays in range.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& [login, times] : *stored) {
    std::vector<Clock::time_point> written;
    for (const std::int64_t ms : times) {
      if (ms <= now_ms - counted.count()) continue;
      // A time ahead of the clock (the clock was set back) counts as now.
      const std::int64_t ago = ms >= now_ms ? 0 : now_ms - ms;
      written.push_back(steady_now - std::chrono::milliseconds(ago));
    }
    if (!written.empty()) s.paces[login].restore(std::move(written));
  }
}

}  // namespace

namespace sending {

ChatPacer::Rules pace_rules_locked(const SenderState& s, const ChatTimings& timings) {
  auto it = s.moderates.find(s.sending_login);
  const bool moderates = it != s.moderates.end() && it->second;
  return {timings.pace_window, timings.pace_margin, moderates ? timings.pace_limit_moderator : timings.pace_limit,
          moderates ? timings.pace_reserved_moderator : timings.pace_reserved};
}

ChatPacer& pace_of_locked(SenderState& s, const std::string& login) {
  load_paces_locked(s);
  auto [it, added] = s.paces.try_emplace(login);
  if (added && s.pace_unknown_until) it->second.hold_until(*s.pace_unknown_until);
  return it->second;
}

storage::pending_write store_paces_locked(SenderState& s, const ChatTimings& timings) {
  auto path = pace_file();
  if (!path) return storage::pending_write::failed(path.error());
  const ChatPacer::Rules counted{timings.pace_window, timings.pace_margin, 1, 0};
  const auto steady_now = Clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  StoredPace stored;
  for (auto& [login, pace] : s.paces) {
    auto written = pace.written(counted);
    if (written.empty()) continue;
    auto& out = stored[login];
    for (const auto at : written) {
      const auto wall = wall_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - at);
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
    }
  }
  auto lock = storage::lock_file(*path);
  return storage::write_text_file(*path, encode_stored_pace(stored));
}

}  // namespace sending

void note_chat_role(std::string_view login, bool moderates) {
  const std::string lowered = text::to_lower(login);
  const auto channel = current_channel();
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    if (lowered != s.sending_login && (!channel || lowered != *channel)) return;
    auto [it, added] = s.moderates.try_emplace(lowered, moderates);
    if (!added && it->second == moderates) return;
    it->second = moderates;
    wake = s.wake;
  }
  // A drain waiting for a place of the pace before looks again.
  if (wake) wake->try_send(boost::system::error_code{});
}

}  // namespace corvane::twitch_chat
