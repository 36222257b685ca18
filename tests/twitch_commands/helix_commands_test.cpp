// One table per Helix command: signed out, no user id, a closed port, refusals,
// replies that do not fit, success with the request as the fake saw it.
#include <gtest/gtest.h>

#include <functional>

#include "config/twitch.hpp"
#include "twitch_test_support.hpp"

namespace corvane::twitch::testing {
namespace {

using nlohmann::json;
using Kind = fakes::ScriptedReply::Kind;

// NoUserId is a session that has a token but has lost its user id. Yes signs in as an affiliate
// and Partner as a partner, the two broadcaster types that set_stream_delay tells apart.
enum class Signed { Out, NoUserId, Yes, Partner };

// One row of a command's table. With no reply set, the fake gives its own default answer for the
// route, so such a row also relies on what the fake returns unscripted.
struct Case {
  const char* name;
  Signed signed_in;
  std::optional<fakes::ScriptedReply> reply;  // for the command's route
  json expected;                              // {"ok": …} or {"err": …}
};

// What the fake should have received. The method and path also choose the route that a case's
// reply is scripted on. Rows that must be refused locally leave the path empty, so a request sent
// by mistake fails the path comparison.
struct Request {
  const char* method;
  const char* path;
  std::string query;
  std::string body;  // compact JSON; empty: none
};

// Each test hands check() a callable that runs one command and turns its result into {"ok": …} or
// {"err": …}, so commands with different result types can share one comparison.
class HelixCommands : public TwitchTest {
 protected:
  // Runs each case; a case signed in with an id sends exactly `request`.
  void check(const std::function<json(AppState&)>& call, const Request& request, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Names the row in each failure message, since the assertions below are shared by every
      // table.
      SCOPED_TRACE(c.name);
      *state->twitch_state.with([](TwitchState& s) { s = {}; });
      // The token "tok" and the id "1" come back in the Authorization header and in the expected
      // queries and bodies, so changing them here breaks the tables.
      if (c.signed_in != Signed::Out) sign_in("tok", "1", c.signed_in == Signed::Partner ? "partner" : "affiliate");
      // The id is removed after a normal sign-in, so the command passes its token check and stops
      // at the missing id.
      if (c.signed_in == Signed::NoUserId) (void)state->twitch_state.with([](TwitchState& s) { s.user_id.reset(); });
      // Scripts and recorded requests outlive a case unless cleared: an old script could answer
      // the next row, and an old request would break the count of one below.
      helix.clear_scripts();
      helix.clear_requests();
      if (c.reply) helix.script(request.method, request.path, *c.reply);
      EXPECT_EQ(call(*state), c.expected);
      auto seen = helix.helix_requests();
      // Without a session or an id, an error must come before any network traffic. Rows expecting
      // "ok" are exempt because a category search works without a user id, and its request is then
      // checked like the others.
      if (!c.expected.contains("ok") && (c.signed_in == Signed::Out || c.signed_in == Signed::NoUserId)) {
        EXPECT_TRUE(seen.empty());
        continue;
      }
      // Rows such as "not a partner" are answered without a request, so only the answer compared
      // above applies to them.
      if (seen.empty()) continue;  // refused locally
      // A fatal assertion, because the lines below index seen[0]. It leaves check() at once, so
      // the remaining rows of the table do not run. Exactly one request also means that the
      // command does not retry after a refusal.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, request.method);
      EXPECT_EQ(seen[0].path, request.path);
      EXPECT_EQ(seen[0].query, request.query);
      EXPECT_EQ(seen[0].body, request.body);
      EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
      EXPECT_EQ(seen[0].header("Client-Id"), std::string(config::TWITCH_CLIENT_ID));
      // Content-Type must be there exactly when a body is: a GET or a clip POST without a body
      // must not carry one.
      EXPECT_EQ(seen[0].header("Content-Type").has_value(), !request.body.empty());
    }
  }

  // The same command with nothing listening at the Helix address.
  void check_closed_port(const std::function<json(AppState&)>& call, const std::string& prefix) {
    // Signs in as a partner so that set_stream_delay gets past its partner check and reaches the
    // network.
    sign_in("tok", "1", "partner");
    net::set_endpoint(kHelixEndpoint, "http://127.0.0.1:1");
    auto got = call(*state);
    // The address is put back before the assertions, since a failing ASSERT_TRUE returns at once
    // and would leave later calls pointed at the closed port.
    net::set_endpoint(kHelixEndpoint, helix.helix_url());
    ASSERT_TRUE(got.contains("err")) << got;
    EXPECT_TRUE(got["err"].get<std::string>().starts_with(prefix)) << got;
    // The cause after the prefix depends on the system and network library, so the test asks only
    // that some text follows.
    EXPECT_GT(got["err"].get<std::string>().size(), prefix.size());
  }
};

// The body is 69 characters long. A parser that finds no `data` reports it at the closing brace,
// which is where "column 69" in the stream test comes from; changing this text changes that
// number.
const fakes::ScriptedReply kUnauthorized{401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})"};
// Valid JSON without `data`, 13 characters long, hence "column 13" in the parse errors that use
// it.
const fakes::ScriptedReply kNoData{200, R"({"error":"x"})"};

TEST_F(HelixCommands, GetStreamInfo) {
  auto call = [](AppState& s) { return outcome(get_stream_info(s)); };
  // The stream command parses the body whatever the status, so a 401 shows up as a missing `data`
  // field and not as an API error. The oversized viewer count is 2^32, one more than a u32 holds;
  // its last digit is character 47 of the body, the column in the message. An empty `data` list
  // means offline and is a success with zero, empty and null fields.
  check(call, {"GET", "/helix/streams", "user_id=1", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"live", Signed::Yes, {}, {{"ok", {{"is_live", true}, {"viewer_count", 5}, {"title", "T"}, {"game_name", "G"},
                                            {"started_at", "2024-01-01T00:00:00Z"}}}}},
         {"offline", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"},
          {{"ok", {{"is_live", false}, {"viewer_count", 0}, {"title", ""}, {"game_name", ""}, {"started_at", nullptr}}}}},
         {"expired token", Signed::Yes, kUnauthorized, {{"err", "Failed to parse stream response: missing field `data` at line 1 column 69"}}},
         {"viewer count too large", Signed::Yes,
          fakes::ScriptedReply{200, R"({"data":[{"title":"T","viewer_count":4294967296,"game_name":"G","started_at":"x"}]})"},
          {{"err", "Failed to parse stream response: invalid value: integer `4294967296`, expected u32 at line 1 column 47"}}}});
  // Runs after the table because it signs in again and moves the endpoint for one call.
  check_closed_port(call, "Failed to get stream info: ");
}

TEST_F(HelixCommands, AUserIdGoesIntoTheQueryEncoded) {
  sign_in("tok", "1 2&x");
  EXPECT_TRUE(outcome(get_stream_info(*state)).contains("ok"));
  // The space becomes "+" and the ampersand "%26". Left as it is, the "&" would end user_id at "1
  // 2" and begin a second parameter named x.
  EXPECT_EQ(helix.helix_requests().at(0).query, "user_id=1+2%26x");
}

TEST_F(HelixCommands, AStalledRouteGivesTheSendFailureAfterTheTimeOut) {
  sign_in();
  // The route accepts the request and never completes an answer, so the command has to give up by
  // itself. The delay is read from the channels route, which is why the error speaks of channel
  // info.
  helix.script("GET", "/helix/channels", {200, "", Kind::Stall});
  auto got = outcome(get_stream_delay(*state));
  EXPECT_TRUE(got["err"].get<std::string>().starts_with("Failed to get channel info: ")) << got;
}

TEST_F(HelixCommands, GetChannelInfo) {
  // The first channel is passed through whole, nested unknown fields included, and later ones are
  // dropped. A missing or empty `data` gives an empty object here, while get_stream_delay and
  // search_categories treat a missing field as an error. When the error body cannot be read, the
  // status is still reported and the text after the colon stays empty. A status without a standard
  // name, such as 599, is shown as "<unknown status code>".
  check([](AppState& s) { return outcome(get_channel_info(s)); }, {"GET", "/helix/channels", "broadcaster_id=1", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"first channel as sent", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[{"title":"T","x":{"y":[1]}},{"title":"2"}]})"},
          {{"ok", {{"title", "T"}, {"x", {{"y", {1}}}}}}}},
         {"no channel", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"ok", json::object()}}},
         {"no data", Signed::Yes, kNoData, {{"ok", json::object()}}},
         {"refused", Signed::Yes, kUnauthorized, {{"err", "Twitch API error 401 Unauthorized: " + kUnauthorized.body}}},
         {"unknown status", Signed::Yes, fakes::ScriptedReply{599, "down"}, {{"err", "Twitch API error 599 <unknown status code>: down"}}},
         {"unreadable body", Signed::Yes, fakes::ScriptedReply{500, "", Kind::Unreadable},
          {{"err", "Twitch API error 500 Internal Server Error: "}}},
         {"not json", Signed::Yes, fakes::ScriptedReply{200, "<html>"},
          {{"err", "Failed to parse channel response: expected value at line 1 column 1"}}}});
}

TEST_F(HelixCommands, SearchCategories) {
  // The inner lambda copies q, because it is called after the outer one has returned and its
  // parameter is gone.
  auto search = [](std::string q) { return [q](AppState& s) { return outcome(search_categories(s, q)); }; };
  // The text is sent as typed: " art " keeps its outer spaces, each encoded as "+". No broadcaster
  // id appears in the query, so the row without a user id succeeds.
  check(search(" art "), {"GET", "/helix/search/categories", "query=+art+&first=10", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"no user id needed", Signed::NoUserId, {},
          {{"ok", {{{"id", "509660"}, {"name", "Art"}, {"box_art_url", "https://example.invalid/a.jpg"}}}}}},
         {"refused", Signed::Yes, kUnauthorized, {{"err", "Twitch API error 401 Unauthorized: " + kUnauthorized.body}}},
         {"no data", Signed::Yes, kNoData, {{"err", "Failed to parse categories response: missing field `data` at line 1 column 13"}}}});
  // Blank includes tabs and the wide space U+3000, not just ASCII spaces. A blank search gives an
  // empty list without asking Twitch, but the sign-in check comes first, so a signed-out user
  // still gets the error.
  check(search(" \t\u3000"), {"GET", "", "", ""}, {{"blank", Signed::Yes, {}, {{"ok", json::array()}}},
                                                  {"blank signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}}});
  EXPECT_TRUE(helix.helix_requests().empty());
}

TEST_F(HelixCommands, UpdateChannelInfo) {
  using V = std::vector<std::string>;
  // The optionals tell "leave alone" (nullopt) from "set to this". They are captured by copy
  // because check() runs the same update once for each row.
  auto update = [](std::optional<std::string> t, std::optional<std::string> g, std::optional<V> tags) {
    return [=](AppState& s) { return outcome(update_channel_info(s, t, g, tags)); };
  };
  // Twelve tags go in and ten come out: t10 and t11 are dropped, and the 30 letters of the first
  // tag are cut to 25. The second tag is 25 characters but 50 bytes long, so it would be cut in
  // half if the limit counted bytes.
  V twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("t" + std::to_string(i));
  twelve[0] = std::string(30, 'a');
  twelve[1] = "ééééééééééééééééééééééééé";  // 25 two-byte characters stay whole
  // Bodies are compared as text, so the order of keys matters: they are expected in alphabetical
  // order, game_id, tags, title, whatever the order of the arguments.
  check(update("T", "33214", twelve),
        {"PATCH", "/helix/channels", "broadcaster_id=1",
         R"({"game_id":"33214","tags":["aaaaaaaaaaaaaaaaaaaaaaaaa","ééééééééééééééééééééééééé","t2","t3","t4","t5","t6","t7","t8","t9"],"title":"T"})"},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"204", Signed::Yes, {}, {{"ok", nullptr}}},
         {"refused", Signed::Yes, fakes::ScriptedReply{400, R"({"message":"bad"})"},
          {{"err", R"(Twitch API error 400 Bad Request: {"message":"bad"})"}}},
         {"unreadable", Signed::Yes, fakes::ScriptedReply{401, "", Kind::Unreadable}, {{"err", "Twitch API error 401 Unauthorized: "}}}});
  // Fields that are not given are left out of the body entirely, not sent as null, so Twitch keeps
  // their present values.
  check(update("T", std::nullopt, std::nullopt), {"PATCH", "/helix/channels", "broadcaster_id=1", R"({"title":"T"})"},
        {{"title only", Signed::Yes, {}, {{"ok", nullptr}}}});
  // An empty title and an empty tag list count as not given. With nothing left to change, the
  // command refuses without a request, though only after the sign-in check.
  check(update("", std::nullopt, V{}), {"PATCH", "", "", ""},
        {{"nothing to send", Signed::Yes, {}, {{"err", "No fields to update"}}},
         {"signed out first", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}}});
}

TEST_F(HelixCommands, StreamDelay) {
  // No channel at all reads as a delay of 0, but a channel without `delay` is an error. Its column
  // 22 is the brace that closes the channel object, the point where the parser knows the field is
  // missing.
  check([](AppState& s) { return outcome(get_stream_delay(s)); }, {"GET", "/helix/channels", "broadcaster_id=1", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"delay", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[{"delay":30,"title":"x"}]})"}, {{"ok", 30}}},
         {"no channel", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"ok", 0}}},
         {"no delay", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[{"title":"x"}]})"},
          {{"err", "Failed to parse channel response: missing field `delay` at line 1 column 22"}}},
         {"refused", Signed::Yes, kUnauthorized, {{"err", "Twitch API error 401 Unauthorized: " + kUnauthorized.body}}}});
  auto set = [](std::uint32_t n) { return [n](AppState& s) { return outcome(set_stream_delay(s, n)); }; };
  // 900 seconds is the largest delay accepted. The plain signed-in row is an affiliate, so it is
  // refused before any request goes out.
  check(set(900), {"PATCH", "/helix/channels", "broadcaster_id=1", R"({"delay":900})"},
        {{"partner", Signed::Partner, fakes::ScriptedReply{204, ""}, {{"ok", nullptr}}},
         {"not a partner", Signed::Yes, {}, {{"err", "Stream delay is only available for Twitch Partners"}}},
         {"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"refused", Signed::Partner, kUnauthorized, {{"err", "Twitch API error 401 Unauthorized: " + kUnauthorized.body}}}});
  // The session is signed out and yet the limit is reported: the range check comes before the
  // sign-in check. Moving it would change this answer.
  check(set(901), {"PATCH", "", "", ""},
        {{"limit first", Signed::Out, {}, {{"err", "Stream delay cannot exceed 900 seconds (15 minutes)"}}}});
  // Zero is a valid delay, so this call gets through the local checks and fails only at the
  // connection.
  check_closed_port(set(0), "Failed to set stream delay: ");
}

TEST_F(HelixCommands, CreateClip) {
  // Clip refusals by Twitch come back under "ok" with success false and a message in error. Only
  // sign-in, parsing and similar failures use "err", so a caller has to look at both.
  auto clip = [](bool ok, json id, json url, json error) {
    return json{{"ok", {{"success", ok}, {"clip_id", id}, {"edit_url", url}, {"error", error}}}};
  };
  // A 404 is taken to mean that the channel is not live, and its body is ignored. Other refusals
  // quote the body without the status, and a body that cannot be read becomes "Unknown error".
  // With two clips in the reply, the first is used. Column 19 is the brace closing the clip that
  // lacks edit_url.
  check([](AppState& s) { return outcome(create_twitch_clip(s)); }, {"POST", "/helix/clips", "broadcaster_id=1", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated with Twitch"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID available"}}},
         {"first clip", Signed::Yes, fakes::ScriptedReply{202, R"({"data":[{"id":"A","edit_url":"u"},{"id":"B","edit_url":"v"}]})"},
          clip(true, "A", "u", nullptr)},
         {"empty", Signed::Yes, fakes::ScriptedReply{202, R"({"data":[]})"}, clip(false, nullptr, nullptr, "No clip data returned from Twitch")},
         {"offline", Signed::Yes, fakes::ScriptedReply{404, "whatever"}, clip(false, nullptr, nullptr, "You must be live on Twitch to create a clip")},
         {"refused", Signed::Yes, kUnauthorized, clip(false, nullptr, nullptr, "Twitch API error: " + kUnauthorized.body)},
         {"unreadable", Signed::Yes, fakes::ScriptedReply{500, "", Kind::Unreadable}, clip(false, nullptr, nullptr, "Twitch API error: Unknown error")},
         {"no edit_url", Signed::Yes, fakes::ScriptedReply{202, R"({"data":[{"id":"A"}]})"},
          {{"err", "Failed to parse clip response: missing field `edit_url` at line 1 column 19"}}}});
}

TEST_F(HelixCommands, Polls) {
  // The second choice has no votes and there is an extra field, to show how the reply is read:
  // missing votes become 0 and unknown fields are dropped. The next value is the result expected
  // from it.
  const std::string poll = R"({"id":"p","title":"Q","choices":[{"title":"a","votes":3},{"title":"b"}],"status":"ACTIVE","duration":60,"started_at":"s","ended_at":null,"extra":1})";
  const json answered = json::parse(R"({"id":"p","title":"Q","choices":[{"title":"a","votes":3},{"title":"b","votes":0}],"status":"ACTIVE","duration":60,"started_at":"s","ended_at":null})");
  // Builds a poll with the given number of choices, all titled "c", so a row can vary just the two
  // limited values.
  auto create = [](std::size_t choices, std::uint32_t duration) {
    return [=](AppState& s) {
      return outcome(create_poll(s, {"Q", std::vector<std::string>(choices, "c"), duration}));
    };
  };
  // Two choices and 15 seconds are the lowest accepted values. The broadcaster id travels in the
  // body here, so the query is empty. Refusals quote the reply's body without its status.
  check(create(2, 15), {"POST", "/helix/polls", "", R"({"broadcaster_id":"1","choices":[{"title":"c"},{"title":"c"}],"duration":15,"title":"Q"})"},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated"}}},
         {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"created", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + poll + "]}"}, {{"ok", answered}}},
         {"refused", Signed::Yes, fakes::ScriptedReply{400, "bad"}, {{"err", "Failed to create poll: bad"}}},
         {"empty", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"err", "No poll returned"}}},
         {"no data", Signed::Yes, kNoData, {{"err", "Failed to parse poll response: missing field `data` at line 1 column 13"}}}});
  // Values just outside each limit. Six choices with 5 seconds break both rules and the choice
  // error is the one reported, so the count is checked before the duration. In the last two rows
  // the counts 5 and 2 are allowed, which leaves the duration as the only fault.
  for (auto [n, d, text] : {std::tuple{1, 60, "Poll must have at least 2 choices"}, std::tuple{6, 5, "Poll can have at most 5 choices"},
                            std::tuple{5, 14, "Poll duration must be between 15 and 1800 seconds"},
                            std::tuple{2, 1801, "Poll duration must be between 15 and 1800 seconds"}})
    check(create(n, d), {"POST", "", "", ""}, {{text, Signed::Yes, {}, {{"err", text}}}});
  // Five choices and 1800 seconds are still accepted. No reply is scripted, so the expected poll,
  // "poll-1" with zero votes, is the fake's own answer.
  check(create(5, 1800), {"POST", "/helix/polls", "", R"({"broadcaster_id":"1","choices":[{"title":"c"},{"title":"c"},{"title":"c"},{"title":"c"},{"title":"c"}],"duration":1800,"title":"Q"})"},
        {{"upper limits", Signed::Yes, {}, {{"ok", json::parse(R"({"id":"poll-1","title":"Q","choices":[{"title":"c","votes":0},{"title":"c","votes":0},{"title":"c","votes":0},{"title":"c","votes":0},{"title":"c","votes":0}],"status":"ACTIVE","duration":1800,"started_at":"2024-01-01T00:00:00Z","ended_at":null})")}}}});

  // Listing puts the broadcaster id in the query and keeps each poll of the reply, filled in the
  // same way as a created one. An empty list is a success, unlike in creating or ending a poll,
  // where it means "No poll returned".
  check([](AppState& s) { return outcome(get_polls(s)); }, {"GET", "/helix/polls", "broadcaster_id=1", ""},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated"}}},
         {"list", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + poll + "," + poll + "]}"}, {{"ok", {answered, answered}}}},
         {"none", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"ok", json::array()}}},
         {"refused", Signed::Yes, kUnauthorized, {{"err", "Failed to get polls: " + kUnauthorized.body}}},
         {"no data", Signed::Yes, kNoData, {{"err", "Failed to parse polls: missing field `data` at line 1 column 13"}}}});
  // The flag picks the status sent: true gives TERMINATED and false gives ARCHIVED. Both runs use
  // the same replies, so only the request body differs.
  for (bool show : {true, false})
    check([show](AppState& s) { return outcome(end_poll(s, "p", show)); },
          {"PATCH", "/helix/polls", "", std::string(R"({"broadcaster_id":"1","id":"p","status":")") + (show ? "TERMINATED" : "ARCHIVED") + "\"}"},
          {{"ended", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + poll + "]}"}, {{"ok", answered}}},
           {"unknown poll", Signed::Yes, fakes::ScriptedReply{400, "nope"}, {{"err", "Failed to end poll: nope"}}},
           {"empty", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"err", "No poll returned"}}},
           {"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}}});
}

TEST_F(HelixCommands, Predictions) {
  // Each outcome lacks a different counter and ended_at is missing altogether. The expected value
  // below fills the counters with 0 and ended_at with null.
  const std::string prediction = R"({"id":"q","title":"W?","outcomes":[{"id":"o1","title":"Y","color":"BLUE","users":2},{"id":"o2","title":"N","color":"PINK","channel_points":9}],"status":"ACTIVE","prediction_window":60,"winning_outcome_id":null,"created_at":"c"})";
  const json answered = json::parse(R"({"id":"q","title":"W?","outcomes":[{"id":"o1","title":"Y","color":"BLUE","users":2,"channel_points":0},{"id":"o2","title":"N","color":"PINK","users":0,"channel_points":9}],"status":"ACTIVE","prediction_window":60,"winning_outcome_id":null,"created_at":"c","ended_at":null})");
  auto create = [](std::size_t outcomes, std::uint32_t window) {
    return [=](AppState& s) { return outcome(create_prediction(s, {"W?", std::vector<std::string>(outcomes, "o"), window})); };
  };
  // Two outcomes and a 30-second window are the lowest accepted values; the shortest poll, by
  // contrast, is 15 seconds.
  check(create(2, 30), {"POST", "/helix/predictions", "", R"({"broadcaster_id":"1","outcomes":[{"title":"o"},{"title":"o"}],"prediction_window":30,"title":"W?"})"},
        {{"signed out", Signed::Out, {}, {{"err", "Not authenticated"}}},
         {"created", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + prediction + "]}"}, {{"ok", answered}}},
         {"refused", Signed::Yes, fakes::ScriptedReply{400, "bad"}, {{"err", "Failed to create prediction: bad"}}},
         {"empty", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"err", "No prediction returned"}}},
         {"no data", Signed::Yes, kNoData, {{"err", "Failed to parse prediction response: missing field `data` at line 1 column 13"}}}});
  // One outcome with a 5-second window breaks both rules, and the outcome error wins because the
  // count is checked first. Ten outcomes with 29 seconds get as far as the window check, which
  // shows that ten is allowed and eleven is not.
  for (auto [n, w, text] : {std::tuple{1, 5, "Prediction must have at least 2 outcomes"}, std::tuple{11, 60, "Prediction can have at most 10 outcomes"},
                            std::tuple{10, 29, "Prediction window must be between 30 and 1800 seconds"},
                            std::tuple{2, 1801, "Prediction window must be between 30 and 1800 seconds"}})
    check(create(n, w), {"POST", "", "", ""}, {{text, Signed::Yes, {}, {{"err", text}}}});

  // "none" leans on the fake's default reply, an empty list. The user count 2^32 does not fit a
  // u32, and its last digit is character 95 of the body, as the message says.
  check([](AppState& s) { return outcome(get_predictions(s)); }, {"GET", "/helix/predictions", "broadcaster_id=1", ""},
        {{"no user id", Signed::NoUserId, {}, {{"err", "No user ID"}}},
         {"list", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + prediction + "]}"}, {{"ok", {answered}}}},
         {"none", Signed::Yes, {}, {{"ok", json::array()}}},
         {"refused", Signed::Yes, fakes::ScriptedReply{401, "", Kind::Unreadable}, {{"err", "Failed to get predictions: "}}},
         {"too many users", Signed::Yes,
          fakes::ScriptedReply{200, R"({"data":[{"id":"q","title":"W","outcomes":[{"id":"o","title":"Y","color":"B","users":4294967296}],"status":"A","prediction_window":1}]})"},
          {{"err", "Failed to parse predictions: invalid value: integer `4294967296`, expected u32 at line 1 column 95"}}}});
  // The status is a free string and the winner is optional, so the rows below can try pairs that
  // the command must either refuse or pass on.
  auto resolve = [](std::string status, std::optional<std::string> winner) {
    return [=](AppState& s) { return outcome(resolve_prediction(s, "q", status, winner)); };
  };
  // RESOLVED without a winner is refused before any request goes out, but after the sign-in check.
  check(resolve("RESOLVED", std::nullopt), {"PATCH", "", "", ""},
        {{"signed out first", Signed::Out, {}, {{"err", "Not authenticated"}}},
         {"no winner", Signed::Yes, {}, {{"err", "Must specify winning_outcome_id when resolving"}}}});
  // The winner rule matches "RESOLVED" exactly. In lower case it does not apply, so the status is
  // sent unchanged and the refusal comes from the server.
  check(resolve("resolved", std::nullopt), {"PATCH", "/helix/predictions", "", R"({"broadcaster_id":"1","id":"q","status":"resolved"})"},
        {{"lower case goes to Twitch", Signed::Yes, fakes::ScriptedReply{400, "bad status"}, {{"err", "Failed to update prediction: bad status"}}}});
  // What counts is whether a winner was given, not whether it has text: an empty string is still
  // sent as winning_outcome_id, even with CANCELED.
  check(resolve("CANCELED", ""), {"PATCH", "/helix/predictions", "", R"({"broadcaster_id":"1","id":"q","status":"CANCELED","winning_outcome_id":""})"},
        {{"winner sent with any status", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[)" + prediction + "]}"}, {{"ok", answered}}},
         {"empty", Signed::Yes, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"err", "No prediction returned"}}}});
}

}  // namespace
}  // namespace corvane::twitch::testing
