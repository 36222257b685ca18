/*
 * Declares the item types of the Helix replies together with the mappings that read them from
 * JSON. Each struct has a json_mapping overload selected by its tag, and the aliases at the end
 * wrap the item types in the shared reply envelope, whose data list holds the items. A field
 * declared without a default must be present in the JSON; one with default_init may be missing.
 */
#pragma once
// The Helix replies the raid finder reads: followed live channels, followers,
// live broadcasts, the own broadcast and user profiles. Items keep the
// service's names and read only the members used here.
#include <cstdint>
#include <string>
#include <vector>

#include "records/helix.hpp"

namespace corvane::raid {

namespace records = corvane::records;

// A followed channel that is live, as score_followed_candidate takes it.
struct TwitchFollowedStream {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string game_name;
  std::string title;
  std::uint32_t viewer_count = 0;
  std::string thumbnail_url;
  std::vector<std::string> tags;
  std::string started_at;
  // Compares member by member, so a member added to the struct takes part without further changes.
  bool operator==(const TwitchFollowedStream&) const = default;
};
// The mapping is separate from the struct: a new member is not read until it has a field entry
// here.
inline auto json_mapping(records::tag<TwitchFollowedStream>) {
  using namespace records::declare;
  using R = TwitchFollowedStream;
  // With verbatim the quoted names are the JSON keys, so user_id stays user_id, where the
  // camel_case records of this module use userId. An item without tags reads with an empty list;
  // one without a title does not read.
  return record<R>("TwitchFollowedStream", key_style::verbatim, field("user_id", &R::user_id),
                   field("user_login", &R::user_login), field("user_name", &R::user_name),
                   field("game_name", &R::game_name, default_init), field("title", &R::title),
                   field("viewer_count", &R::viewer_count), field("thumbnail_url", &R::thumbnail_url, default_init),
                   field("tags", &R::tags, default_init), field("started_at", &R::started_at, default_init));
}

// Differs from TwitchFollowedStream: `language` where that has
// `thumbnail_url`, and `game_name` is required.
struct TwitchStreamData {
  // Both score_follower_candidate and score_category_candidate take this item, so a change here
  // affects both searches.
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string game_name;
  std::string title;
  std::uint32_t viewer_count = 0;
  std::string language;
  std::vector<std::string> tags;
  std::string started_at;
  bool operator==(const TwitchStreamData&) const = default;
};
inline auto json_mapping(records::tag<TwitchStreamData>) {
  using namespace records::declare;
  using R = TwitchStreamData;
  // A missing language reads as an empty string, the same as one sent empty, so code comparing
  // languages has to expect it.
  return record<R>("TwitchStreamData", key_style::verbatim, field("user_id", &R::user_id),
                   field("user_login", &R::user_login), field("user_name", &R::user_name),
                   field("game_name", &R::game_name), field("title", &R::title),
                   field("viewer_count", &R::viewer_count), field("language", &R::language, default_init),
                   field("tags", &R::tags, default_init), field("started_at", &R::started_at, default_init));
}

// Name before login, unlike the stream items.
struct FollowerData {
  // Carries no viewer count, title or start time, so it cannot tell whether the follower is live;
  // that takes a stream item with the same user_id.
  std::string user_id;
  std::string user_name;
  std::string user_login;
  bool operator==(const FollowerData&) const = default;
};
inline auto json_mapping(records::tag<FollowerData>) {
  using namespace records::declare;
  using R = FollowerData;
  // No defaults: all three keys must be present.
  return record<R>("FollowerData", key_style::verbatim, field("user_id", &R::user_id),
                   field("user_name", &R::user_name), field("user_login", &R::user_login));
}

// The own live broadcast, for the same-category search.
struct MyStreamData {
  // The id identifies the category; game_name is its display text.
  std::string game_id;
  std::string game_name;
  // Viewer count, language and tags have counterparts in CategoryContext (own_viewers,
  // own_language, own_tags). The tags are a list here but a set there, so they need converting.
  std::uint32_t viewer_count = 0;
  std::string language;
  std::vector<std::string> tags;
  bool operator==(const MyStreamData&) const = default;
};
inline auto json_mapping(records::tag<MyStreamData>) {
  using namespace records::declare;
  using R = MyStreamData;
  // The category and viewer count are required, while a broadcast without language or tags still
  // reads, with both empty.
  return record<R>("MyStreamData", key_style::verbatim, field("game_id", &R::game_id),
                   field("game_name", &R::game_name), field("viewer_count", &R::viewer_count),
                   field("language", &R::language, default_init), field("tags", &R::tags, default_init));
}

// The own live broadcast, for the uptime.
struct StreamData {
  // Kept as the text received; code computing an uptime has to parse it first.
  std::string started_at;
  bool operator==(const StreamData&) const = default;
};
inline auto json_mapping(records::tag<StreamData>) {
  using namespace records::declare;
  // Required here, though optional in the stream items: without a start time this record would
  // hold nothing to compute an uptime from.
  return record<StreamData>("StreamData", key_style::verbatim, field("started_at", &StreamData::started_at));
}

// A user's profile, the item that brings the picture address; the follower and TwitchStreamData
// items have none.
struct TwitchUserData {
  // The key is id here, not user_id as in the other items, so matching a profile to a stream or
  // follower compares this with their user_id.
  std::string id;
  std::string login;
  std::string display_name;
  std::string profile_image_url;
  bool operator==(const TwitchUserData&) const = default;
};
inline auto json_mapping(records::tag<TwitchUserData>) {
  using namespace records::declare;
  using R = TwitchUserData;
  // A profile without a picture still reads, with an empty address, so users of the picture must
  // accept an empty string.
  return record<R>("TwitchUserData", key_style::verbatim, field("id", &R::id), field("login", &R::login),
                   field("display_name", &R::display_name),
                   field("profile_image_url", &R::profile_image_url, default_init));
}

// An empty `data` list from the own-broadcast queries means not live.
using TwitchFollowedStreamsResponse = records::helix_envelope<TwitchFollowedStream, "TwitchFollowedStreamsResponse">;
using FollowersResponse = records::helix_envelope<FollowerData, "FollowersResponse">;
using TwitchStreamsResponse = records::helix_envelope<TwitchStreamData, "TwitchStreamsResponse">;
using MyStreamResponse = records::helix_envelope<MyStreamData, "MyStreamResponse">;
using StreamResponse = records::helix_envelope<StreamData, "StreamResponse">;
using TwitchUsersResponse = records::helix_envelope<TwitchUserData, "TwitchUsersResponse">;

}  // namespace corvane::raid
