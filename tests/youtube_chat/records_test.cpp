// YouTube chat settings and status, and the YouTube Data API replies.
#include <gtest/gtest.h>

#include "records_testing/read_cases.hpp"
#include "commands/youtube_chat/records.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::youtube_chat;
using corvane::records::testing::expect_both_cases;
using corvane::records::testing::expect_text_cases;
namespace records = corvane::records;

TEST(YouTubeChatRecords, SettingsReadTable) {
  // Each row pairs a JSON text with the expected error, empty when it must be read. channel_id may
  // be left out but not null, because the default covers a missing member and not a wrong one. The
  // third row lacks `enabled` as well, yet the error names api_key, the earlier field.
  expect_both_cases<YouTubeSettings>({
      {R"({"api_key":"k","video_id":"v","enabled":false})", ""},
      {R"({"api_key":"k","video_id":"v","channel_id":null,"enabled":false})", "invalid type: null, expected a string"},
      {R"({"video_id":"v","channel_id":"c"})", "missing field `api_key`"},
      {R"(["k","v","",true])", ""},
      // the third element is channel_id, not the flag
      {R"(["k","v",true])", "invalid type: boolean `true`, expected a string"},
      // channel_id takes its default; the length error names enabled's position
      {R"(["k","v"])", "invalid length 3, expected struct YouTubeSettings with 4 elements"},
  });
  // A member left out on reading is written back with its default, so the output holds all four
  // fields.
  auto read = records::read_text<YouTubeSettings>(R"({"api_key":"k","video_id":"v","enabled":true})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(records::write_compact(*read), R"({"api_key":"k","video_id":"v","channel_id":"","enabled":true})");
}

// Without a readable file: three empty texts, off; the status before any connection.
TEST(YouTubeChatRecords, FallbackAndIdleStatus) {
  // The pretty form indents by two spaces and keeps the field order.
  EXPECT_EQ(records::write_pretty(default_youtube_settings()),
            "{\n  \"api_key\": \"\",\n  \"video_id\": \"\",\n  \"channel_id\": \"\",\n  \"enabled\": false\n}");
  // Unset optional texts are written as null, not left out.
  EXPECT_EQ(records::write_compact(YouTubeChatStatus{}),
            R"({"connected":false,"connecting":false,"video_id":null,"error":null})");
}

// Replies carry many undeclared members; a required member missing anywhere fails the reply.
TEST(YouTubeChatRecords, ServiceRepliesTable) {
  // A result may have an ID without a videoId, as the channel result does, but the `id` object
  // itself is required.
  expect_text_cases<SearchResponse>({
      {R"({"kind":"youtube#searchListResponse","pageInfo":{"totalResults":1},)"
       R"("items":[{"kind":"youtube#searchResult","id":{"kind":"youtube#video","videoId":"abc"}}]})",
       ""},
      {R"({"items":[{"id":{"kind":"youtube#channel"}}]})", ""},
      {R"({"items":[{}]})", "missing field `id`"},
  });
  // A bare array stands for the struct's fields by position, not for the list of items. An empty
  // one therefore lacks its single element and gives a length error instead of a missing field.
  expect_text_cases<ChannelResponse>({
      {R"({"items":[{"kind":"youtube#channel","id":"UC1"}]})", ""},
      {R"({"pageInfo":{"totalResults":0}})", "missing field `items`"},
      {"[]", "invalid length 0, expected struct ChannelResponse with 1 element"},
  });
  // Both the details and the chat ID inside them may be absent, but a chat ID that is present must
  // be a string.
  expect_text_cases<VideoResponse>({
      {R"({"items":[{"id":"v"}]})", ""},
      {R"({"items":[{"liveStreamingDetails":{"actualStartTime":"t"}}]})", ""},
      {R"({"items":[{"liveStreamingDetails":{"activeLiveChatId":7}}]})", "invalid type: integer `7`, expected a string"},
  });
  // A complete message, spliced into the rows below so that each one varies a single thing around
  // it.
  const std::string message =
      R"({"id":"m1","snippet":{"type":"textMessageEvent","displayMessage":"hi","publishedAt":"t"},)"
      R"("authorDetails":{"displayName":"V","channelId":"UC2","isChatOwner":false,"isChatModerator":true}})";
  // Only `items` is required at the top level. A message without displayMessage is accepted, since
  // not all messages have text, but one without publishedAt fails the whole page even after a good
  // first message. The interval is unsigned, so -1 is refused as a value.
  expect_text_cases<LiveChatMessagesResponse>({
      {R"({"items":[]})", ""},
      {R"({"nextPageToken":"p2","pollingIntervalMillis":5000,"offlineAt":null,"items":[)" + message + "]}", ""},
      {R"({"nextPageToken":"p2"})", "missing field `items`"},
      {R"({"items":[{"id":"m1","snippet":{"type":"textMessageEvent","publishedAt":"t"},)"
       R"("authorDetails":{"displayName":"V","channelId":"UC2","isChatOwner":false,"isChatModerator":false}}]})",
       ""},
      {R"({"items":[)" + message + R"(,{"id":"m2","snippet":{"type":"textMessageEvent","displayMessage":"x"},)"
       R"("authorDetails":{"displayName":"V","channelId":"UC2","isChatOwner":false,"isChatModerator":false}}]})",
       "missing field `publishedAt`"},
      {R"({"pollingIntervalMillis":-1,"items":[]})", "invalid value: integer `-1`, expected u64"},
  });

  // Two kinds of absence must stay apart: a video with no live details at all, and one whose
  // details hold no active chat ID.
  auto no_details = records::read_text<VideoResponse>(R"({"items":[{"id":"v"}]})");
  ASSERT_TRUE(no_details);
  EXPECT_FALSE(no_details->items.at(0).live_streaming_details);
  auto inactive = records::read_text<VideoResponse>(R"({"items":[{"liveStreamingDetails":{}}]})");
  ASSERT_TRUE(inactive);
  // Must hold before the next line reaches through the optional.
  ASSERT_TRUE(inactive->items.at(0).live_streaming_details);
  EXPECT_FALSE(inactive->items.at(0).live_streaming_details->active_live_chat_id);
  // An absent token or interval stays unset instead of becoming an empty text or 0, so a caller
  // can tell "not given" from a real value.
  auto page = records::read_text<LiveChatMessagesResponse>(R"({"items":[]})");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->next_page_token);
  EXPECT_FALSE(page->polling_interval_millis);
}

// The nested braces follow the field order: ID, then type, text and time, then the author's name,
// channel and two flags.
LiveChatMessage sample_message() {
  return {"m1", {"textMessageEvent", "hello", "2026-12-15T08:00:00Z"}, {"Viewer", "UC2", true, true}};
}

}  // namespace

// These lines stand outside the unnamed namespace, yet its using directive and sample_message()
// still reach them, because names in an unnamed namespace are visible in the enclosing scope. The
// search and video replies hold one item with the optional part set and one without, so both forms
// are covered.
CORVANE_ROUND_TRIP(YouTubeSettings, YouTubeSettings{"key-1", "video-1", "@handle", true})
CORVANE_ROUND_TRIP(YouTubeChatStatus, YouTubeChatStatus{true, true, "video-1", "Quota exceeded"})
CORVANE_ROUND_TRIP(SearchId, SearchId{"video-1"})
CORVANE_ROUND_TRIP(SearchItem, SearchItem{{"video-1"}})
CORVANE_ROUND_TRIP(SearchResponse, SearchResponse{{{{"video-1"}}, {{std::nullopt}}}})
CORVANE_ROUND_TRIP(ChannelItem, ChannelItem{"UC1"})
CORVANE_ROUND_TRIP(ChannelResponse, ChannelResponse{{{"UC1"}, {"UC2"}}})
CORVANE_ROUND_TRIP(LiveStreamingDetails, LiveStreamingDetails{"chat-1"})
CORVANE_ROUND_TRIP(VideoItem, VideoItem{LiveStreamingDetails{"chat-1"}})
CORVANE_ROUND_TRIP(VideoResponse, VideoResponse{{VideoItem{LiveStreamingDetails{"chat-1"}}, VideoItem{}}})
CORVANE_ROUND_TRIP(LiveChatMessageSnippet, LiveChatMessageSnippet{"textMessageEvent", "hello", "2026-12-15T08:00:00Z"})
CORVANE_ROUND_TRIP(AuthorDetails, AuthorDetails{"Viewer", "UC2", true, true})
CORVANE_ROUND_TRIP(LiveChatMessage, sample_message())
CORVANE_ROUND_TRIP(LiveChatMessagesResponse, LiveChatMessagesResponse{"page-2", 5000, {sample_message()}})
