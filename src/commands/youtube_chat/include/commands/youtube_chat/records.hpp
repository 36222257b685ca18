#pragma once
// YouTube live chat: the settings (youtube_chat_settings.json), the status
// reply, and the YouTube Data API replies read by the live-stream detection
// and the chat poller. The replies keep the service's camelCase keys and are
// read all or nothing: a required member missing anywhere fails the reply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/helix.hpp"

namespace corvane::youtube_chat {

namespace records = corvane::records;

struct YouTubeSettings {
  std::string api_key;  // the `key` query parameter of every request; empty means none (a secret)
  std::string video_id;    // the live video whose chat is read; empty means none
  std::string channel_id;  // a channel id or a handle that is resolved to one
  bool enabled = false;
  bool operator==(const YouTubeSettings&) const = default;
};
inline auto json_mapping(records::tag<YouTubeSettings>) {
  using namespace records::declare;
  using R = YouTubeSettings;
  // channel_id's default cannot spare it in the array form: `enabled` follows.
  return record<R>("YouTubeSettings", key_style::snake_case, field("api_key", &R::api_key),
                   field("video_id", &R::video_id), field("channel_id", &R::channel_id, default_init),
                   field("enabled", &R::enabled));
}

// In effect when youtube_chat_settings.json is missing or cannot be parsed.
inline YouTubeSettings default_youtube_settings() { return {}; }

// Reply of get_youtube_chat_status.
struct YouTubeChatStatus {
  bool connected = false;
  bool connecting = false;
  std::optional<std::string> video_id;
  std::optional<std::string> error;  // the last error
  bool operator==(const YouTubeChatStatus&) const = default;
};
inline auto json_mapping(records::tag<YouTubeChatStatus>) {
  using namespace records::declare;
  using R = YouTubeChatStatus;
  return record<R>("YouTubeChatStatus", key_style::snake_case, field("connected", &R::connected),
                   field("connecting", &R::connecting), field("video_id", &R::video_id),
                   field("error", &R::error));
}

// The search, channel and video replies: only `items` is declared.
template <class T, records::fixed_name Name>
struct ItemsReply {
  std::vector<T> items;
  bool operator==(const ItemsReply&) const = default;
};
template <class T, records::fixed_name Name>
auto json_mapping(records::tag<ItemsReply<T, Name>>) {
  using namespace records::declare;
  using R = ItemsReply<T, Name>;
  return record<R>(Name.view(), key_style::verbatim, field("items", &R::items));
}

// youtube/v3/search: the channel's live video.
struct SearchId {
  std::optional<std::string> video_id;
  bool operator==(const SearchId&) const = default;
};
inline auto json_mapping(records::tag<SearchId>) {
  using namespace records::declare;
  return record<SearchId>("SearchId", key_style::verbatim, field("videoId", &SearchId::video_id));
}

struct SearchItem {
  SearchId id;
  bool operator==(const SearchItem&) const = default;
};
inline auto json_mapping(records::tag<SearchItem>) {
  using namespace records::declare;
  return record<SearchItem>("SearchItem", key_style::verbatim, field("id", &SearchItem::id));
}
using SearchResponse = ItemsReply<SearchItem, "SearchResponse">;

// youtube/v3/channels: a handle resolved to a channel id.
struct ChannelItem {
  std::string id;
  bool operator==(const ChannelItem&) const = default;
};
inline auto json_mapping(records::tag<ChannelItem>) {
  using namespace records::declare;
  return record<ChannelItem>("ChannelItem", key_style::verbatim, field("id", &ChannelItem::id));
}
// Not the Twitch reply of the same name.
using ChannelResponse = ItemsReply<ChannelItem, "ChannelResponse">;

// youtube/v3/videos: a video's live details.
struct LiveStreamingDetails {
  std::optional<std::string> active_live_chat_id;  // none while the chat is not active
  bool operator==(const LiveStreamingDetails&) const = default;
};
inline auto json_mapping(records::tag<LiveStreamingDetails>) {
  using namespace records::declare;
  return record<LiveStreamingDetails>("LiveStreamingDetails", key_style::verbatim,
                                      field("activeLiveChatId", &LiveStreamingDetails::active_live_chat_id));
}

struct VideoItem {
  std::optional<LiveStreamingDetails> live_streaming_details;  // none unless the video is a live stream
  bool operator==(const VideoItem&) const = default;
};
inline auto json_mapping(records::tag<VideoItem>) {
  using namespace records::declare;
  return record<VideoItem>("VideoItem", key_style::verbatim,
                           field("liveStreamingDetails", &VideoItem::live_streaming_details));
}
using VideoResponse = ItemsReply<VideoItem, "VideoResponse">;

// youtube/v3/liveChat/messages: one page of chat messages.
struct LiveChatMessageSnippet {
  std::string type;  // only "textMessageEvent" becomes a chat line
  std::optional<std::string> display_message;
  std::string published_at;
  bool operator==(const LiveChatMessageSnippet&) const = default;
};
inline auto json_mapping(records::tag<LiveChatMessageSnippet>) {
  using namespace records::declare;
  using R = LiveChatMessageSnippet;
  return record<R>("LiveChatMessageSnippet", key_style::verbatim, field("type", &R::type),
                   field("displayMessage", &R::display_message), field("publishedAt", &R::published_at));
}

struct AuthorDetails {
  std::string display_name;
  std::string channel_id;
  bool is_chat_owner = false;
  bool is_chat_moderator = false;
  bool operator==(const AuthorDetails&) const = default;
};
inline auto json_mapping(records::tag<AuthorDetails>) {
  using namespace records::declare;
  using R = AuthorDetails;
  return record<R>("AuthorDetails", key_style::verbatim, field("displayName", &R::display_name),
                   field("channelId", &R::channel_id), field("isChatOwner", &R::is_chat_owner),
                   field("isChatModerator", &R::is_chat_moderator));
}

struct LiveChatMessage {
  std::string id;
  LiveChatMessageSnippet snippet;
  AuthorDetails author_details;
  bool operator==(const LiveChatMessage&) const = default;
};
inline auto json_mapping(records::tag<LiveChatMessage>) {
  using namespace records::declare;
  using R = LiveChatMessage;
  return record<R>("LiveChatMessage", key_style::verbatim, field("id", &R::id), field("snippet", &R::snippet),
                   field("authorDetails", &R::author_details));
}

struct LiveChatMessagesResponse {
  std::optional<std::string> next_page_token;
  std::optional<std::uint64_t> polling_interval_millis;  // the service's suggested wait
  std::vector<LiveChatMessage> items;
  bool operator==(const LiveChatMessagesResponse&) const = default;
};
inline auto json_mapping(records::tag<LiveChatMessagesResponse>) {
  using namespace records::declare;
  using R = LiveChatMessagesResponse;
  return record<R>("LiveChatMessagesResponse", key_style::verbatim, field("nextPageToken", &R::next_page_token),
                   field("pollingIntervalMillis", &R::polling_interval_millis), field("items", &R::items));
}

}  // namespace corvane::youtube_chat
