// The Data API requests and live-stream detection. Every query value is
// percent-encoded; the key never reaches a printed line or an error text.
#include <fmt/format.h>

#include "commands/youtube_chat/youtube.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "records/codec.hpp"
#include "storage/folders.hpp"
#include "youtube_parts.hpp"
#include "log/print.hpp"

namespace corvane::youtube_chat {

std::string percent_encode(std::string_view value) { return http::percent_encode(value); }

std::string api_base() {
  std::string base = net::endpoint(kEndpoint, kDefaultBase);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

void print_line(std::string_view text) { log::print_progress(fmt::format("🔴 [YouTube] {}", log::outside(text))); }

// A transport failure comes back as an error without a reply, while an HTTP refusal comes back as
// a reply whose ok() is false. Callers therefore test the two in that order before they read the
// body.
boost::asio::awaitable<http::Result> api_get(std::string path_and_query) {
  http::Request request;
  request.url = api_base() + path_and_query;
  auto sent = http::send_async(std::move(request));
  co_return co_await std::move(sent);
}

std::string videos_query(std::string_view api_key, std::string_view video_id) {
  return "/youtube/v3/videos?part=liveStreamingDetails&id=" + percent_encode(video_id) + "&key=" +
         percent_encode(api_key);
}

// The two parts asked for here are the ones LiveChatMessage requires as `snippet` and
// `authorDetails`; dropping either would make each page with messages unreadable.
std::string messages_query(std::string_view api_key, std::string_view live_chat_id,
                           const std::optional<std::string>& page_token) {
  std::string q = "/youtube/v3/liveChat/messages?liveChatId=" + percent_encode(live_chat_id) +
                  "&part=snippet,authorDetails&key=" + percent_encode(api_key);
  // With no token the parameter is left out altogether, which asks for the service's starting
  // page. A token is opaque text from the previous page, so it is encoded like the other values.
  if (page_token) q += "&pageToken=" + percent_encode(*page_token);
  return q;
}

// Expects the handle without its "@", as settle_channel passes it. A reply that is readable but
// has no items means the handle is unknown, which is reported apart from a refused or unreadable
// reply.
Task<std::string> resolve_youtube_handle(std::string api_key, std::string handle) {
  auto sent = api_get("/youtube/v3/channels?part=id&forHandle=" + percent_encode(handle) + "&key=" +
                      percent_encode(api_key));
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected("Network error: " + reply.error());
  if (!reply->ok()) co_return std::unexpected(std::string("Failed to resolve handle"));
  auto channels = records::read_text<ChannelResponse>(reply->body);
  if (!channels) co_return std::unexpected("Failed to parse response: " + channels.error());
  if (channels->items.empty()) co_return std::unexpected(std::string("Handle not found"));
  co_return channels->items.front().id;
}

namespace {

// Turns the user's text into a channel id in one of three ways. "UCabc" is returned as it is, with
// no request; "@name" is looked up as "name" and a failed lookup is final; a plain "name" is
// looked up too, but falls back to the text itself on any error, a network error included. The
// prefix test is case-sensitive, so "ucabc" goes through the lookup.
Task<std::string> settle_channel(std::string api_key, std::string channel) {
  if (channel.size() >= 2 && channel.starts_with("UC")) co_return channel;
  if (channel.starts_with("@")) {
    auto resolving = resolve_youtube_handle(api_key, channel.substr(1));
    auto resolved = co_await std::move(resolving);
    co_return resolved;
  }
  auto resolving = resolve_youtube_handle(api_key, channel);
  auto resolved = co_await std::move(resolving);
  // A bare text that is no known handle is tried as a channel id.
  co_return resolved ? *resolved : channel;
}

}  // namespace

// Costs up to two requests: one to settle a handle into a channel id, then the search itself. The
// stored key is loaded only when the caller passes none, and both emptiness checks come before the
// first request.
Task<std::string> detect_youtube_live_stream(std::string api_key, std::string channel_text) {
  if (api_key.empty()) api_key = load_youtube_settings().api_key;
  if (api_key.empty()) co_return std::unexpected(std::string("API key is required"));
  if (channel_text.empty()) co_return std::unexpected(std::string("Channel ID is required"));

  auto settling = settle_channel(api_key, channel_text);
  auto settled = co_await std::move(settling);
  if (!settled) co_return std::unexpected(settled.error());
  const std::string channel = *settled;
  print_line(fmt::format("Searching for live stream on channel: {}", channel));

  const std::string encoded_key = percent_encode(api_key);
  const std::string path = "/youtube/v3/search?part=id&channelId=" + percent_encode(channel) +
                           "&eventType=live&type=video&maxResults=1&key=" + encoded_key;
  // Only this copy is masked; the request below still uses `path` with the real key. Each search
  // resumes at pos + 3, just past the inserted "***", so the mask is not scanned again and the
  // loop moves forward.
  std::string shown = api_base() + path;
  // The key as sent (encoded) is what appears in the address.
  for (auto pos = shown.find(encoded_key); !encoded_key.empty() && pos != std::string::npos;
       pos = shown.find(encoded_key, pos + 3))
    shown.replace(pos, encoded_key.size(), "***");
  print_line(fmt::format("Search URL: {}", shown));

  auto sent = api_get(path);
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected("Network error: " + reply.error());
  if (!reply->ok()) {
    const std::string& body = reply->body;
    print_line(fmt::format("API Error: {} - {}", reply->standard_status_line(), body));
    // The body is searched as plain text, and the order matters: a quota refusal that also happens
    // to contain "invalid" must be reported as quota, not as a bad channel id.
    if (body.find("quotaExceeded") != std::string::npos)
      co_return std::unexpected(std::string("YouTube API quota exceeded. Try again tomorrow."));
    if (body.find("channelId") != std::string::npos || body.find("invalid") != std::string::npos)
      co_return std::unexpected(fmt::format(
          "Invalid channel ID '{}'. Use the UC... format from YouTube Studio → Settings → Channel → Advanced.",
          channel));
    co_return std::unexpected("YouTube API error: " + reply->standard_status_line());
  }
  auto found = records::read_text<SearchResponse>(reply->body);
  if (!found) co_return std::unexpected("Failed to parse response: " + found.error());
  // An empty list is a successful search that matched nothing, so it gets its own message instead
  // of a parse error.
  if (found->items.empty())
    co_return std::unexpected(std::string("No active live stream found. Make sure you're currently live!"));
  const auto& video = found->items.front().id.video_id;
  if (!video) co_return std::unexpected(std::string("No video ID found in response"));
  print_line(fmt::format("Detected live stream: {}", *video));
  co_return *video;
}

// Gives connect_youtube_chat the chat id that messages_query needs. The key is used as passed,
// without the stored-key fallback that detect_youtube_live_stream has.
Task<std::string> fetch_live_chat_id(std::string api_key, std::string video_id) {
  auto sent = api_get(videos_query(api_key, video_id));
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected("Request failed: " + reply.error());
  if (!reply->ok()) co_return std::unexpected(fmt::format("API error {}: {}", reply->standard_status_line(), reply->body));
  auto videos = records::read_text<VideoResponse>(reply->body);
  if (!videos) co_return std::unexpected("Failed to parse response: " + videos.error());
  if (videos->items.empty()) co_return std::unexpected(std::string("Video not found"));
  // A reference into `videos`, which stays alive in the coroutine frame until the id is copied
  // out. Both optionals must be tested before the last line dereferences them.
  const auto& details = videos->items.front().live_streaming_details;
  if (!details || !details->active_live_chat_id)
    co_return std::unexpected(std::string("Video is not a live stream or chat is not active"));
  co_return *details->active_live_chat_id;
}

}  // namespace corvane::youtube_chat
