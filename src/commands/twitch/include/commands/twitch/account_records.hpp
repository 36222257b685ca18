/*
 * Declares plain records and, beside each one, a json_mapping that names its JSON keys and binds
 * them to members. Records read from Helix use verbatim keys and are wrapped in a helix_envelope,
 * whose `data` holds the elements; the replies for the interface use snake_case keys and stand
 * alone. stream_info is the one conversion between the two sides, turning a streams reply into a
 * StreamInfo. A member added to a struct reaches the JSON only when its mapping gets a field too.
 */
#pragma once
// The signed-in account, the own stream, the channel's delay, the category
// search and clip creation as Helix sends them, and the replies written for
// the interface.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/declare.hpp"
#include "records/helix.hpp"

namespace corvane::twitch {

namespace records = corvane::records;

// The first element of the users reply is the token's owner.
struct TwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
  std::string broadcaster_type;
  bool operator==(const TwitchUser&) const = default;
};
// The tag argument selects the overload by record type, so a mapping can be asked for without
// having a TwitchUser object.
inline auto json_mapping(records::tag<TwitchUser>) {
  using namespace records::declare;
  using R = TwitchUser;
  // broadcaster_type alone carries default_init; the other three fields are declared without a
  // default.
  return record<R>("TwitchUser", key_style::verbatim, field("id", &R::id), field("login", &R::login),
                   field("display_name", &R::display_name), field("broadcaster_type", &R::broadcaster_type, default_init));
}
using TwitchUserResponse = records::helix_envelope<TwitchUser, "TwitchUserResponse">;

// viewer_count comes first; the array form depends on it.
struct TwitchStream {
  std::uint32_t viewer_count = 0;
  std::string title;
  std::string game_name;
  std::string started_at;
  bool operator==(const TwitchStream&) const = default;
};
inline auto json_mapping(records::tag<TwitchStream>) {
  using namespace records::declare;
  using R = TwitchStream;
  // Fields are listed in the same order as the struct's members; keep the two in step, since the
  // order matters here.
  return record<R>("TwitchStream", key_style::verbatim, field("viewer_count", &R::viewer_count),
                   field("title", &R::title), field("game_name", &R::game_name), field("started_at", &R::started_at));
}
using TwitchStreamResponse = records::helix_envelope<TwitchStream, "TwitchStreamResponse">;

struct StreamInfo {
  bool is_live = false;
  std::uint32_t viewer_count = 0;
  std::string title;
  std::string game_name;
  // Empty when the channel is not live, as there is no start time to give.
  std::optional<std::string> started_at;
  bool operator==(const StreamInfo&) const = default;
};
inline auto json_mapping(records::tag<StreamInfo>) {
  using namespace records::declare;
  using R = StreamInfo;
  return record<R>("StreamInfo", key_style::snake_case, field("is_live", &R::is_live),
                   field("viewer_count", &R::viewer_count), field("title", &R::title),
                   field("game_name", &R::game_name), field("started_at", &R::started_at));
}

// An empty streams reply means the channel is not live.
inline StreamInfo stream_info(const TwitchStreamResponse& reply) {
  // The default StreamInfo is the offline answer: is_live false, 0 viewers, empty texts and no
  // started_at.
  if (reply.data.empty()) return {};
  // Only the first element counts; further ones are ignored. The emptiness test above must stay in
  // front, because front() on an empty list is undefined.
  const TwitchStream& s = reply.data.front();
  // Values are matched to StreamInfo's members by position: a stream with 42 viewers gives is_live
  // true, then viewer_count 42. Title and game_name are both strings, so swapping those members
  // would still compile and silently exchange them.
  return {true, s.viewer_count, s.title, s.game_name, s.started_at};
}

// Only the delay is read from the channels reply.
struct ChannelInfo {
  std::uint32_t delay = 0;
  bool operator==(const ChannelInfo&) const = default;
};
inline auto json_mapping(records::tag<ChannelInfo>) {
  using namespace records::declare;
  return record<ChannelInfo>("ChannelInfo", key_style::verbatim, field("delay", &ChannelInfo::delay));
}
using ChannelResponse = records::helix_envelope<ChannelInfo, "ChannelResponse">;

// Categories go back to the interface as Helix sent them.
using CategoryResponse = records::helix_envelope<nlohmann::json, "CategoryResponse">;

struct CreateClipData {
  std::string id;
  std::string edit_url;
  bool operator==(const CreateClipData&) const = default;
};
inline auto json_mapping(records::tag<CreateClipData>) {
  using namespace records::declare;
  return record<CreateClipData>("CreateClipData", key_style::verbatim, field("id", &CreateClipData::id),
                                field("edit_url", &CreateClipData::edit_url));
}
using CreateClipResponse = records::helix_envelope<CreateClipData, "CreateClipResponse">;

// Nothing in the type ties `success` to the optional texts, so the code that fills it must keep
// them consistent.
struct ClipResult {
  bool success = false;
  std::optional<std::string> clip_id;
  std::optional<std::string> edit_url;
  std::optional<std::string> error;
  bool operator==(const ClipResult&) const = default;
};
inline auto json_mapping(records::tag<ClipResult>) {
  using namespace records::declare;
  using R = ClipResult;
  return record<R>("ClipResult", key_style::snake_case, field("success", &R::success), field("clip_id", &R::clip_id),
                   field("edit_url", &R::edit_url), field("error", &R::error));
}

// The two flags are independent and both start false; the account texts are optional, so an
// unknown one stays distinct from an empty one.
struct TwitchStatus {
  bool connected = false;
  bool authenticated = false;
  std::optional<std::string> user_id;
  std::optional<std::string> user_name;
  std::optional<std::string> channel_id;
  std::optional<std::string> broadcaster_type;
  bool operator==(const TwitchStatus&) const = default;
};
inline auto json_mapping(records::tag<TwitchStatus>) {
  using namespace records::declare;
  using R = TwitchStatus;
  return record<R>("TwitchStatus", key_style::snake_case, field("connected", &R::connected),
                   field("authenticated", &R::authenticated), field("user_id", &R::user_id),
                   field("user_name", &R::user_name), field("channel_id", &R::channel_id),
                   field("broadcaster_type", &R::broadcaster_type));
}

// Unlike TwitchStatus, the name comes before the id.
struct TwitchBotStatus {
  bool connected = false;
  std::optional<std::string> user_name;
  std::optional<std::string> user_id;
  bool operator==(const TwitchBotStatus&) const = default;
};
inline auto json_mapping(records::tag<TwitchBotStatus>) {
  using namespace records::declare;
  using R = TwitchBotStatus;
  // The order of these fields follows the struct, with user_name before user_id; copying the
  // TwitchStatus order here would change it.
  return record<R>("TwitchBotStatus", key_style::snake_case, field("connected", &R::connected),
                   field("user_name", &R::user_name), field("user_id", &R::user_id));
}

}  // namespace corvane::twitch
