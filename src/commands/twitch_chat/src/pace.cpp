/*
 * Limits how fast chat lines go out by remembering when each recent write happened and counting
 * those inside a sliding window. The sender asks whether a line's road has a place, notes the
 * write as it starts and again as it ends, and carries the times over a restart through the stored
 * form, which is JSON text. The times stay in ascending order, and the class has no lock of its
 * own: the sender calls it while holding its mutex.
 */
#include "commands/twitch_chat/pace.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane::twitch_chat {

ChatPacer::ChatPacer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void ChatPacer::forget_old(const Rules& rules) {
  const auto now = now_();
  const auto counted = rules.window + rules.margin;
  while (!written_.empty() && now - written_.front() >= counted) written_.pop_front();
  if (held_until_ && now >= *held_until_) held_until_.reset();
}

std::optional<ChatPacer::Clock::time_point> ChatPacer::busy_until(ChatRoad road, const Rules& rules) {
  forget_old(rules);
  // A hold stops the streamer's road as well, whatever places are free.
  if (held_until_) return held_until_;
  const auto counted = rules.window + rules.margin;
  const std::size_t limit = std::max<std::size_t>(rules.limit, 1);
  // With a limit of 20 and 5 reserved, the streamer has 20 places and the other roads 15. Capping
  // the reserve at limit - 1 leaves those roads at least one.
  const std::size_t places = road == ChatRoad::streamer ? limit : limit - std::min(rules.reserved, limit - 1);
  if (written_.size() < places) return std::nullopt;
  // With 17 times and 15 places this is index 2: once the third oldest lapses, 14 remain and one
  // place is free.
  return written_[written_.size() - places] + counted;
}

void ChatPacer::note_written() { written_.push_back(now_()); }

void ChatPacer::note_write_ended() {
  // Moves the newest time to the write's end, so a slow write counts for longer.
  if (!written_.empty()) written_.back() = std::max(written_.back(), now_());
}

void ChatPacer::hold_until(Clock::time_point until) {
  if (!held_until_ || *held_until_ < until) held_until_ = until;
}

std::vector<ChatPacer::Clock::time_point> ChatPacer::written(const Rules& rules) {
  forget_old(rules);
  return {written_.begin(), written_.end()};
}

void ChatPacer::restore(std::vector<Clock::time_point> written) {
  // Expiry pops from the front and busy_until picks by index, so both need ascending times.
  std::sort(written.begin(), written.end());
  written_.assign(written.begin(), written.end());
}

std::string encode_stored_pace(const StoredPace& pace) {
  nlohmann::json accounts = nlohmann::json::object();
  for (const auto& [login, times] : pace) accounts[login] = times;
  return nlohmann::json{{"accounts", std::move(accounts)}}.dump();
}

std::optional<StoredPace> decode_stored_pace(std::string_view text) {
  // Without exceptions, bad text gives a discarded value, which fails the object check below.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("accounts") || !json["accounts"].is_object()) return std::nullopt;
  StoredPace pace;
  for (const auto& [login, times] : json["accounts"].items()) {
    if (!times.is_array()) return std::nullopt;
    auto& out = pace[login];
    for (const auto& t : times) {
      if (!t.is_number_integer()) return std::nullopt;
      // A number past the signed range is a time far ahead, not one before 1970.
      if (t.is_number_unsigned() && t.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        out.push_back(std::numeric_limits<std::int64_t>::max());
      else
        out.push_back(t.get<std::int64_t>());
    }
  }
  return pace;
}

}  // namespace corvane::twitch_chat
