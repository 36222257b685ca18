// The signed-in user, stream, channel, category and clip records.
#include <gtest/gtest.h>

#include "commands/twitch/account_records.hpp"
#include "read_outcome.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::twitch {
namespace {
using namespace testing;
using records::write_compact;

// Checks the account records in both directions: how readers treat service replies, and what
// compact text the structs are written as. Reply rows run their reader while the table is being
// built and keep its result as text, so a failed read becomes a string to compare, like a
// successful one. The interface test skips reading and compares written text directly. kStream
// serves both the round-trip samples and the live case of stream_info, so changing a value here
// also changes the text expected there. Its values follow the record's order: viewer count, title,
// game name, start time.
const TwitchStream kStream{42, "Speedrun", "Chess", "2026-12-15T08:00:00Z"};

// The samples are positional, so their values must follow the member order of the structs. For the
// list replies the outermost braces are the record, the next ones its data list and the innermost
// an element: {{{30}}} is one channel with a delay of 30. The viewer count 4294967295 is the
// largest a u32 can hold. A category is given as parsed JSON because the reply keeps its elements
// in that form.
CORVANE_ROUND_TRIP(TwitchUser, TwitchUser{"1", "amy", "Amy", "partner"})
CORVANE_ROUND_TRIP(TwitchUserResponse, TwitchUserResponse{{{"1", "amy", "Amy", "affiliate"}}})
CORVANE_ROUND_TRIP(TwitchStream, kStream)
CORVANE_ROUND_TRIP(TwitchStreamResponse, TwitchStreamResponse{{kStream, kStream}})
CORVANE_ROUND_TRIP(StreamInfo, StreamInfo{true, 4294967295u, "t", "g", "2026-12-15T08:00:00Z"})
CORVANE_ROUND_TRIP(ChannelInfo, ChannelInfo{900})
CORVANE_ROUND_TRIP(ChannelResponse, ChannelResponse{{{30}}})
CORVANE_ROUND_TRIP(CategoryResponse, CategoryResponse{{nlohmann::json::parse(R"({"id":"1","name":"Chess"})")}})
CORVANE_ROUND_TRIP(CreateClipData, CreateClipData{"c1", "https://clips/edit"})
CORVANE_ROUND_TRIP(CreateClipResponse, CreateClipResponse{{{"c1", "https://clips/edit"}}})
CORVANE_ROUND_TRIP(ClipResult, ClipResult{true, "c1", "https://clips/edit", "later"})
CORVANE_ROUND_TRIP(TwitchStatus, TwitchStatus{true, true, "1", "amy", "1", "partner"})
CORVANE_ROUND_TRIP(TwitchBotStatus, TwitchBotStatus{true, "bot", "2"})

TEST(TwitchAccountRecords, HelixReplies) {
  // A record can also be read from an array by position. In [[[7,"t","g","s"]]] the outer array is
  // the reply, the middle one its data list and the inner one a stream, so 7 becomes the viewer
  // count. That is why a bare [] is a reply with no elements, an error, and not an empty list of
  // streams. Integers outside 0 to 4294967295 are an invalid value, while 1.5 is an invalid type.
  const Row rows[] = {
      // broadcaster_type defaults to empty; paging and other keys are ignored
      reply<TwitchUserResponse>(
          R"({"data":[{"id":"1","login":"amy","display_name":"Amy","profile_image_url":"u"}],"pagination":{"cursor":"c"}})",
          R"({"data":[{"id":"1","login":"amy","display_name":"Amy","broadcaster_type":""}]})"),
      // an error body of the service has no data
      reply<TwitchUserResponse>(R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})",
                                "missing field `data`"),
      reply<TwitchStreamResponse>(R"({"data":[],"pagination":{}})", R"({"data":[]})"),
      // viewer_count comes first
      reply<TwitchStreamResponse>(
          R"({"data":[{"title":"t","started_at":"s","game_name":"g","viewer_count":7,"type":"live"}]})",
          R"({"data":[{"viewer_count":7,"title":"t","game_name":"g","started_at":"s"}]})"),
      reply<TwitchStreamResponse>(R"([[[7,"t","g","s"]]])",
                                  R"({"data":[{"viewer_count":7,"title":"t","game_name":"g","started_at":"s"}]})"),
      reply<TwitchStreamResponse>("[]", "invalid length 0, expected struct TwitchStreamResponse with 1 element"),
      // one bad element fails the whole reply
      reply<TwitchStreamResponse>(
          R"({"data":[[1,"t","g","s"],{"viewer_count":-1,"title":"t","game_name":"g","started_at":"s"}]})",
          "invalid value: integer `-1`, expected u32"),
      reply<TwitchStreamResponse>(R"({"data":[{"viewer_count":1.5,"title":"t","game_name":"g","started_at":"s"}]})",
                                  "invalid type: floating point `1.5`, expected u32"),
      reply<TwitchStreamResponse>(
          R"({"data":[{"viewer_count":4294967296,"title":"t","game_name":"g","started_at":"s"}]})",
          "invalid value: integer `4294967296`, expected u32"),
      reply<TwitchStreamResponse>(R"({"data":[{"viewer_count":1,"title":null,"game_name":"g","started_at":"s"}]})",
                                  "invalid type: null, expected a string"),
      // only the delay is read from a channel
      reply<ChannelResponse>(R"({"data":[{"broadcaster_id":"1","delay":30,"title":"x"}]})", R"({"data":[{"delay":30}]})"),
      reply<ChannelResponse>(R"({"data":[{"broadcaster_id":"1"}]})", "missing field `delay`"),
      // categories are held as they came, whatever their shape
      reply<CategoryResponse>(R"({"data":[{"id":"1","name":"Chess"},5]})", R"({"data":[{"id":"1","name":"Chess"},5]})"),
      reply<CreateClipResponse>(R"({"data":[{"id":"c1","edit_url":"https://e"}]})",
                                R"({"data":[{"id":"c1","edit_url":"https://e"}]})"),
      reply<CreateClipResponse>(R"({"data":[{"id":"c1"}]})", "missing field `edit_url`"),
  };
  // check uses a non-fatal expectation, so one mismatch does not hide the rows after it. The
  // failure message shows the input text, which tells apart rows that read the same record. The
  // array's length travels in the span, so a new row needs no count changed.
  check(rows);
}

// stream_info decides liveness from the reply's list alone: an empty list is not live, otherwise
// the first stream is used and later ones are ignored. With kStream followed by a stream of 1
// viewer, the result shows 42 viewers and the title Speedrun.
TEST(TwitchAccountRecords, RepliesForTheInterface) {
  // Whole strings are compared, so key order and the presence of null keys are part of what is
  // checked. Null and empty text stay distinct: a default status writes broadcaster_type as null,
  // while an account whose type is empty writes "".
  const std::pair<std::string, std::string> written[] = {
      // not live: zero, empty texts, started_at null
      {write_compact(stream_info(TwitchStreamResponse{})),
       R"({"is_live":false,"viewer_count":0,"title":"","game_name":"","started_at":null})"},
      {write_compact(stream_info(TwitchStreamResponse{{kStream, {1, "other", "x", "y"}}})),
       R"({"is_live":true,"viewer_count":42,"title":"Speedrun","game_name":"Chess","started_at":"2026-12-15T08:00:00Z"})"},
      {write_compact(TwitchStatus{}),
       R"({"connected":false,"authenticated":false,"user_id":null,"user_name":null,"channel_id":null,"broadcaster_type":null})"},
      {write_compact(TwitchStatus{true, true, "1", "amy", "1", ""}),
       R"({"connected":true,"authenticated":true,"user_id":"1","user_name":"amy","channel_id":"1","broadcaster_type":""})"},
      // the bot's name comes before its id
      {write_compact(TwitchBotStatus{true, "bot", "2"}), R"({"connected":true,"user_name":"bot","user_id":"2"})"},
      {write_compact(ClipResult{false, {}, {}, "Not live"}),
       R"({"success":false,"clip_id":null,"edit_url":null,"error":"Not live"})"},
  };
  // The pairs carry no label; on a mismatch the two complete texts are printed, and their keys
  // show which record was written.
  for (const auto& [got, want] : written) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace corvane::twitch
