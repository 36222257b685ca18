#pragma once
// Last-use times kept per viewer (or per command and viewer) would grow all
// stream long: after each insert, once the map has doubled since its last
// sweep, the entries whose cooldown has run out go. The map then holds at most
// twice the keys still cooling down, and never fewer than the floor before a
// sweep, so a sweep costs nothing per use on average.
#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_map>

namespace corvane::state {

inline constexpr std::size_t kCooldownSweepFloor = 1024;

// `sweep_at` is the caller's, kept beside the map (kCooldownSweepFloor at first);
// `expired(last_use)` tells an entry that no longer holds anyone back.
template <class Map, class Expired>
void forget_expired_cooldowns(Map& map, std::size_t& sweep_at, Expired expired) {
  if (map.size() < sweep_at) return;
  std::erase_if(map, [&](const auto& entry) { return expired(entry.second); });
  sweep_at = std::max(kCooldownSweepFloor, 2 * map.size());
}

}  // namespace corvane::state
