#include "commands/twitch_chat/pace.hpp"

#include <algorithm>
#include <utility>

namespace corvane::twitch_chat {

ChatPacer::ChatPacer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::optional<ChatPacer::Clock::time_point> ChatPacer::busy_until(ChatRoad road, const Rules& rules) {
  const auto now = now_();
  const auto counted = rules.window + rules.margin;
  while (!written_.empty() && now - written_.front() >= counted) written_.pop_front();
  const std::size_t limit = std::max<std::size_t>(rules.limit, 1);
  const std::size_t places = road == ChatRoad::streamer ? limit : limit - std::min(rules.reserved, limit - 1);
  if (written_.size() < places) return std::nullopt;
  return written_[written_.size() - places] + counted;
}

void ChatPacer::note_written() { written_.push_back(now_()); }

void ChatPacer::clear() { written_.clear(); }

}  // namespace corvane::twitch_chat
