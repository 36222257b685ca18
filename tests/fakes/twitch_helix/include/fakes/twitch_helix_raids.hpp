#pragma once
// The raid finder's side of the fake Helix: other channels (profile, live
// stream), whom the broadcaster follows, who follows the broadcaster, and one
// pending-raid slot. Routes, in the service's wire form:
//   GET    /helix/streams/followed?user_id=&first=   (first ≤ 100)
//   GET    /helix/channels/followers?broadcaster_id=&first=
//   GET    /helix/streams?user_id=…&user_id=…  or  ?game_id=&first=  (≤ 100 ids)
//   GET    /helix/users?id=…&id=…                    (≤ 100 ids)
//   POST   /helix/raids?from_broadcaster_id=&to_broadcaster_id=  (second one: 409)
//   DELETE /helix/raids?broadcaster_id=             (none pending: 404, else 204)
// Lists answer `data` with `pagination.cursor` while more remain; `after`
// continues. The own stream is the core fake's (set_live).
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::fakes {

struct HelixRecord;

struct FakeLiveStream {
  std::string game_id = "509658";
  std::string game_name = "G";
  std::string title = "Live";
  std::uint32_t viewer_count = 10;
  std::string language = "en";
  std::vector<std::string> tags;
  std::string started_at = "2024-01-01T00:00:00Z";
};

struct FakeChannel {
  std::string id;
  std::string login;
  std::string display_name;
  std::string profile_image_url;
  std::optional<FakeLiveStream> live;
};

class HelixRaids {
 public:
  void add_channel(FakeChannel channel);  // replaces one with the same id
  void set_followed(std::vector<std::string> ids);   // channels the broadcaster follows
  void set_followers(std::vector<std::string> ids);  // the broadcaster's followers
  // A wait before answering one route ("GET", "/helix/streams").
  void delay(const std::string& method, const std::string& path, std::chrono::milliseconds wait);
  std::optional<std::string> pending_raid() const;  // the target of the pending raid
  void clear();

  // For the core fake: waits out a delay (no lock held), then answers a raid
  // route or nothing. `own_stream` is the core's live stream item.
  void wait_before(const HelixRecord& request) const;
  std::optional<std::pair<int, nlohmann::json>> answer(const HelixRecord& request, const std::string& user_id,
                                                       const std::optional<nlohmann::json>& own_stream);

 private:
  nlohmann::json stream_item(const FakeChannel& c) const;
  const FakeChannel* find(const std::string& id) const;

  mutable std::mutex mutex_;
  std::vector<FakeChannel> channels_;
  std::vector<std::string> followed_;
  std::vector<std::string> followers_;
  std::map<std::pair<std::string, std::string>, std::chrono::milliseconds> delays_;
  std::optional<std::string> pending_;
};

}  // namespace corvane::fakes
