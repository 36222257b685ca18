// Channel-point rewards and redemptions against the stateful fake Helix: the
// request forms on the wire, the outcome of each operation, the redemption
// list, the reward bodies and the text-to-speech reward configurations.
#include <gtest/gtest.h>

#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/tts_rewards.hpp"
#include "config/twitch.hpp"
#include "log_lines.hpp"
#include "twitch_test_support.hpp"

namespace corvane::twitch::testing {
namespace {

using nlohmann::json;
using Kind = fakes::ScriptedReply::Kind;
constexpr const char* kRewards = "/helix/channel_points/custom_rewards";

// Every test starts signed in with the token "tok" and the user id "1", the values the expected
// headers and queries below are built from, and with no reward configurations held in memory.
class ChannelPoints : public TwitchTest {
 protected:
  // The base set-up runs first because the later steps use what it prepares. The configurations
  // are held outside the fixture, so without the reset those of one test would still be there in
  // the next.
  void SetUp() override {
    TwitchTest::SetUp();
    reset_tts_reward_configs();
    sign_in();
  }
  json reward_settings(const std::string& title) {
    return {{"title", title}, {"cost", 100}, {"is_enabled", true}, {"is_user_input_required", true}};
  }
  // Adds an unfulfilled redemption dated the given number of seconds back and returns the id under
  // which the fake stored it. The digits argument sets how many fraction digits the timestamp
  // carries.
  std::string redeem(const std::string& reward, const std::string& user, std::chrono::seconds ago,
                     std::optional<std::string> input = "hi", int digits = 0) {
    return helix.add_redemption({"", reward, user, std::move(input), "UNFULFILLED",
                                 fakes::TwitchHelix::helix_time(std::chrono::system_clock::now() - ago, digits)});
  }
  // Copies the recorded requests into the fixture, so the returned reference holds until the next
  // call. When nothing was sent, the size check fails and a blank record is added, so that
  // indexing the first element stays valid and the remaining checks still run.
  const fakes::HelixRecord& only_request() {
    seen = helix.helix_requests();
    EXPECT_EQ(seen.size(), 1u);
    if (seen.empty()) seen.push_back({});
    return seen[0];
  }
  std::vector<fakes::HelixRecord> seen;
};

// Each form: the exact target, the header order, Content-Type only with a body.
TEST_F(ChannelPoints, EveryFormOnTheWire) {
  // The update, redemption and delete forms need a real reward and redemption to name, so both are
  // made before the table is built.
  const std::string reward = helix.add_reward(reward_settings("A"));
  const std::string id = redeem(reward, "v", std::chrono::seconds(1));
  struct Form {
    std::function<json()> call;
    std::string method, path, query, body;
  };
  // Bodies are compared byte for byte. The two redemption forms differ on purpose in the table:
  // set_redemption_status sends a space after the colon, patch_redemption_status does not. The
  // delete form stands last because it removes the reward the forms before it refer to.
  const std::vector<Form> forms = {
      {[&] { return outcome(get_custom_rewards(*state)); }, "GET", kRewards,
       "broadcaster_id=1&only_manageable_rewards=true", ""},
      {[&] { return outcome(create_custom_reward(*state, {"T", 5, {}, false, {}, true, false})); }, "POST", kRewards,
       "broadcaster_id=1", R"({"cost":5,"is_enabled":true,"is_user_input_required":false,"should_redemptions_skip_request_queue":false,"title":"T"})"},
      {[&] { return outcome(update_custom_reward(*state, {reward, "U"})); }, "PATCH", kRewards,
       "broadcaster_id=1&id=" + reward, R"({"title":"U"})"},
      {[&] { return outcome(set_redemption_status(*state, reward, id, "CANCELED")); }, "PATCH", kRedemptions,
       "broadcaster_id=1&reward_id=" + reward + "&id=" + id, R"({"status": "CANCELED"})"},
      {[&] { return outcome(patch_redemption_status("tok", "1", reward, "nope", "FULFILLED")); }, "PATCH",
       kRedemptions, "broadcaster_id=1&reward_id=" + reward + "&id=nope", R"({"status":"FULFILLED"})"},
      {[&] { return outcome(delete_custom_reward(*state, reward)); }, "DELETE", kRewards,
       "broadcaster_id=1&id=" + reward, ""},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.method + " " + f.query);
    // only_request() expects exactly one record, so those of the previous form must go first.
    helix.clear_requests();
    (void)f.call();
    const auto& r = only_request();
    EXPECT_EQ(r.method, f.method);
    EXPECT_EQ(r.path, f.path);
    EXPECT_EQ(r.query, f.query);
    EXPECT_EQ(r.body, f.body);
    ASSERT_GE(r.headers.size(), 2u);
    std::vector<std::string> names;
    // Keeps the three headers of interest in the order they arrived and passes over whatever else
    // the HTTP client adds, so the comparison below checks order as well as presence.
    for (const auto& [k, v] : r.headers)
      if (k == "Authorization" || k == "Client-Id" || k == "Content-Type") names.push_back(k);
    std::vector<std::string> expected = {"Authorization", "Client-Id"};
    if (!f.body.empty()) expected.push_back("Content-Type");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Client-Id"), std::string(config::TWITCH_CLIENT_ID));
    if (!f.body.empty()) { EXPECT_EQ(r.header("Content-Type"), "application/json"); }
  }
  // The two list forms, newest first.
  helix.clear_requests();
  (void)run(get_redemptions(*state));
  // The delete form removed reward A, which leaves the reward T from the POST form as the only one
  // whose redemptions are asked for: one listing plus one redemption request.
  EXPECT_EQ(helix.helix_requests().size(), 2u);  // the rewards, then the one created above
  // The reward id holds characters with a meaning in a query. They must arrive encoded, & as %26,
  // = as %3D, # as %23 and the space as +, so that the id cannot add a second broadcaster_id. No
  // such reward exists, hence the 404.
  auto page = run(request_redemptions({"tok", "1"}, "a&broadcaster_id=other #x", "FULFILLED"));
  EXPECT_EQ(helix.helix_requests().back().query,
            "broadcaster_id=1&reward_id=a%26broadcaster_id%3Dother+%23x&status=FULFILLED&sort=NEWEST&first=10");
  EXPECT_EQ(page.reply->status, 404);
}

// Outcomes per operation: closed port, malformed bodies, refusals, 204, 199, 300.
TEST_F(ChannelPoints, OutcomeTexts) {
  // A null expected value means that some error must come back, without fixing its text. A case
  // without a reply would run against the fake's own behaviour.
  struct Case {
    const char* name;
    std::string method, path;
    std::function<json()> call;
    std::optional<fakes::ScriptedReply> reply;
    json expected;
  };
  auto create = [&] { return outcome(create_custom_reward(*state, {"T", 5, {}, false, {}, true, false})); };
  // Only the id is given, so there is no setting to change; the scripted reply alone decides the
  // outcome.
  auto update = [&] { return outcome(update_custom_reward(*state, {"r1"})); };
  auto remove = [&] { return outcome(delete_custom_reward(*state, "r1")); };
  auto list = [&] { return outcome(get_custom_rewards(*state)); };
  auto set = [&] { return outcome(set_redemption_status(*state, "r1", "d1", "FULFILLED")); };
  auto patch = [&] { return outcome(patch_redemption_status("tok", "1", "r1", "d1", "FULFILLED")); };
  const std::string body404 = R"({"error":"Not Found","status":404,"message":"Custom Reward Not Found"})";
  // Two rewards plus keys the record does not have, image and x. Readers must ignore the extra
  // keys, and create and update must return the first reward only.
  const std::string one = R"({"data":[{"id":"r1","title":"T","cost":5,"prompt":null,"is_enabled":true,"is_user_input_required":false,"background_color":"#FFF","should_redemptions_skip_request_queue":false,"image":null},{"id":"r2","title":"2","cost":1,"prompt":"p","is_enabled":true,"is_user_input_required":false,"background_color":"#000","should_redemptions_skip_request_queue":false}],"x":1})";
  const json first = {{"id", "r1"}, {"title", "T"}, {"cost", 5}, {"prompt", nullptr}, {"is_enabled", true},
                      {"is_user_input_required", false}, {"background_color", "#FFF"},
                      {"should_redemptions_skip_request_queue", false}};
  // Success means a status from 200 to 299: 299 is read as a reward, while 199 and 300 are errors
  // even with a good body. Parse errors give the column where reading stopped. For the missing
  // background_color that is 135, the brace closing the reward object; for null data it is 12, the
  // last letter of null. The last case shows that patch_redemption_status does not read the body
  // of a 200.
  const std::vector<Case> cases = {
      {"create 400", "POST", kRewards, create, fakes::ScriptedReply{400, "bad"},
       {{"err", "Failed to create reward: 400 Bad Request - bad"}}},
      {"create two returned", "POST", kRewards, create, fakes::ScriptedReply{200, one}, {{"ok", first}}},
      {"create empty", "POST", kRewards, create, fakes::ScriptedReply{200, R"({"data":[]})"},
       {{"err", "No reward returned"}}},
      {"create no colour", "POST", kRewards, create, fakes::ScriptedReply{200, R"({"data":[{"id":"r","title":"T","cost":5,"is_enabled":true,"is_user_input_required":false,"should_redemptions_skip_request_queue":false}]})"},
       {{"err", "Failed to parse response: missing field `background_color` at line 1 column 135"}}},
      {"update 404", "PATCH", kRewards, update, fakes::ScriptedReply{404, body404},
       {{"err", "Failed to update reward: 404 Not Found - " + body404}}},
      {"update 299", "PATCH", kRewards, update, fakes::ScriptedReply{299, one}, {{"ok", first}}},
      {"update 300", "PATCH", kRewards, update, fakes::ScriptedReply{300, one},
       {{"err", "Failed to update reward: 300 Multiple Choices - " + one}}},
      {"delete 204", "DELETE", kRewards, remove, fakes::ScriptedReply{204, ""}, {{"ok", true}}},
      {"delete 404", "DELETE", kRewards, remove, fakes::ScriptedReply{404, body404},
       {{"err", "Failed to delete reward: 404 Not Found - " + body404}}},
      {"delete 199", "DELETE", kRewards, remove, fakes::ScriptedReply{199, "x"}, json()},
      {"list empty", "GET", kRewards, list, fakes::ScriptedReply{200, R"({"data":[]})"}, {{"ok", json::array()}}},
      {"list null data", "GET", kRewards, list, fakes::ScriptedReply{200, R"({"data":null})"},
       {{"err", "Failed to parse rewards: invalid type: null, expected a sequence at line 1 column 12"}}},
      {"list unreadable", "GET", kRewards, list, fakes::ScriptedReply{500, "", Kind::Unreadable},
       {{"err", "Failed to get rewards: 500 Internal Server Error - "}}},
      {"set 404", "PATCH", kRedemptions, set, fakes::ScriptedReply{404, "gone"},
       {{"err", "Failed to update redemption: 404 Not Found - gone"}}},
      {"set 204", "PATCH", kRedemptions, set, fakes::ScriptedReply{204, ""}, {{"ok", true}}},
      {"patch 404", "PATCH", kRedemptions, patch, fakes::ScriptedReply{404, "gone"},
       {{"err", "API returned 404 Not Found"}}},
      {"patch 200 malformed", "PATCH", kRedemptions, patch, fakes::ScriptedReply{200, "not json"}, {{"ok", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the reply of the previous case, which could otherwise answer this one, as many cases
    // share a method and path.
    helix.clear_scripts();
    if (c.reply) helix.script(c.method, c.path, *c.reply);
    auto got = c.call();
    if (c.expected.is_null()) { EXPECT_TRUE(got.contains("err")) << got; }  // 199 is not a success
    else { EXPECT_EQ(got, c.expected); }
  }
  // Nothing listening.
  helix.clear_scripts();
  // From here on each call fails to connect, so there is no HTTP status and the error is the
  // operation's prefix followed by the transport's own text.
  net::set_endpoint(kHelixEndpoint, "http://127.0.0.1:1");
  // get_redemptions asks for the rewards first, so its failure carries the rewards prefix. A
  // listing that is answered with an error status is treated differently: it gives an empty list,
  // as the redemption list test shows.
  const std::vector<std::pair<std::function<json()>, std::string>> closed = {
      {create, "Failed to create reward: "}, {update, "Failed to update reward: "},
      {remove, "Failed to delete reward: "}, {list, "Failed to get rewards: "},
      {set, "Failed to update redemption: "}, {patch, "Request failed: "},
      {[&] { return outcome(get_redemptions(*state)); }, "Failed to get rewards: "}};
  for (const auto& [call, prefix] : closed) {
    auto got = call();
    ASSERT_TRUE(got.contains("err")) << got;
    EXPECT_TRUE(got["err"].get<std::string>().starts_with(prefix)) << got;
    // Something must follow the prefix, so that the cause of the failure is not lost.
    EXPECT_GT(got["err"].get<std::string>().size(), prefix.size());
  }
}

// 2xx replies no reader accepts; a connection closed unanswered; an answer later than the time-out.
TEST_F(ChannelPoints, RepliesThatDoNotServe) {
  // The same unusable body goes to all three readers. The two reward readers name the failure with
  // different prefixes, while request_redemptions reports it through the readable flag of the page
  // it returns.
  for (const auto& body : fakes::kMalformedHelixBodies) {
    SCOPED_TRACE(body);
    helix.script("GET", kRewards, {200, body});
    helix.script("POST", kRewards, {200, body});
    helix.script("GET", kRedemptions, {200, body});
    auto listed = outcome(get_custom_rewards(*state));
    EXPECT_TRUE(listed["err"].get<std::string>().starts_with("Failed to parse rewards: ")) << listed;
    auto created = outcome(create_custom_reward(*state, {"T", 5, {}, false, {}, true, false}));
    EXPECT_TRUE(created["err"].get<std::string>().starts_with("Failed to parse response: ")) << created;
    auto page = run(request_redemptions({"tok", "1"}, "r", "UNFULFILLED"));
    EXPECT_FALSE(page.readable);
  }
  // The connection is closed in place of an answer, so the scripted 200 never reaches the caller
  // and the failure reads as a transport error.
  helix.script("PATCH", kRedemptions, {200, "", Kind::Close});
  auto closed = outcome(patch_redemption_status("tok", "1", "r", "d", "FULFILLED"));
  EXPECT_TRUE(closed["err"].get<std::string>().starts_with("Request failed: ")) << closed;
  // The reply is held for 1000 ms against a limit of 200 ms, so the 204 comes too late and the
  // delete counts as failed.
  set_helix_timeout(std::chrono::milliseconds(200));
  helix.script("DELETE", kRewards, {204, "", Kind::Normal, std::chrono::milliseconds(1000)});
  auto late = outcome(delete_custom_reward(*state, "r"));
  EXPECT_TRUE(late["err"].get<std::string>().starts_with("Failed to delete reward: ")) << late;
}

TEST_F(ChannelPoints, CredentialsComeFirstAndSendNothing) {
  // The status "bad" in the fourth call would be refused on its own account; getting the
  // credentials error instead shows which check runs first.
  const std::vector<std::function<json()>> calls = {
      [&] { return outcome(get_custom_rewards(*state)); },
      [&] { return outcome(delete_custom_reward(*state, "r")); },
      [&] { return outcome(get_redemptions(*state)); },
      [&] { return outcome(set_redemption_status(*state, "r", "d", "bad")); },
      [&] { return outcome(poll_tts_redemptions(*state)); },
      [&] { return outcome(start_background_redemption_polling(*state)); }};
  // Each call runs twice: with an empty state, where the missing token is reported, and with a
  // token but no user id, where the id is. The state is cleared anew for every call, so the token
  // of the previous round does not carry over.
  for (const auto& call : calls) {
    (void)state->twitch_state.with([](TwitchState& s) { s = {}; });
    EXPECT_EQ(call(), json({{"err", "Not authenticated"}}));
    (void)state->twitch_state.with([](TwitchState& s) { s.access_token = "tok"; });
    EXPECT_EQ(call(), json({{"err", "No user ID"}}));
  }
  // Checked once after the loop, this covers all twelve calls: six operations in two states.
  EXPECT_TRUE(helix.helix_requests().empty());
  // A start refused for missing credentials must not leave polling marked as active.
  EXPECT_FALSE(background_polling_active());
}

TEST_F(ChannelPoints, OnlyTheTwoFinalStatusesAreSent) {
  const std::string reward = helix.add_reward(reward_settings("A"));
  // The comparison is exact, so lower case and the double-L spelling are refused. The last value
  // would add a second key if it were pasted between the quotes of the body; it is refused like
  // any other unknown text.
  for (std::string status : {"fulfilled", "CANCELLED", "", R"(FULFILLED", "x": ")"}) {
    EXPECT_EQ(outcome(update_redemption_status(*state, reward, "d", status)),
              json({{"err", "Status must be FULFILLED or CANCELED"}}));
  }
  // The refusal happens before a request is made. Adding the reward to the fake directly does not
  // count as one.
  EXPECT_TRUE(helix.helix_requests().empty());
  const std::string id = redeem(reward, "v", std::chrono::seconds(1));
  EXPECT_EQ(outcome(update_redemption_status(*state, reward, id, "FULFILLED")), json({{"ok", true}}));
  EXPECT_EQ(helix.redemptions().at(0).status, "FULFILLED");
  // The fake accepts a change only from UNFULFILLED, as Helix does.
  auto again = outcome(update_redemption_status(*state, reward, id, "CANCELED"));
  EXPECT_TRUE(again["err"].get<std::string>().starts_with("Failed to update redemption: 400 Bad Request - ")) << again;
}

TEST_F(ChannelPoints, RedemptionListTakesTheNewestOfTheFirstFiveRewards) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::twitch");
  std::vector<std::string> rewards;
  for (int i = 0; i < 7; ++i) rewards.push_back(helix.add_reward(reward_settings("R" + std::to_string(i))));
  // Three rewards with ten each; ages 1..30 s, fractions of 0, 1 and 3 digits.
  std::map<std::string, int> age_of;
  // The ages are a whole second apart, so cutting fractions cannot swap two neighbours. The digits
  // vary within a reward: i = 1 gives 1 digit, i = 4 gives 3, i = 5 gives 2, i = 2 gives 6, and
  // multiples of 3 give none. The order must therefore follow the time, however long the fraction
  // is.
  for (int i = 0; i < 30; ++i) {
    auto id = redeem(rewards[i % 3], "v" + std::to_string(i), std::chrono::seconds(i + 1), "t", (i % 3) * (i % 2 ? 1 : 3));
    age_of[id] = i + 1;
  }
  // At age 0 this would head the list if its reward were asked.
  redeem(rewards[6], "late", std::chrono::seconds(0));  // the seventh reward is never asked
  // An hour old, so it stays outside the newest ten here; it is used further down, where
  // rewards[3] is the only reward listed.
  helix.add_redemption({"no-input", rewards[3], "n", std::nullopt, "UNFULFILLED",
                        fakes::TwitchHelix::helix_time(std::chrono::system_clock::now() - std::chrono::hours(1))});
  helix.clear_requests();
  auto got = run(get_redemptions(*state));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 10u);
  // Ages 1 to 10 are spread over three rewards, so the replies have to be merged and sorted before
  // the cut to ten.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(age_of[(*got)[i].id], i + 1) << (*got)[i].redeemed_at;
  // One request for the rewards and one for each of the first five, including those without
  // redemptions.
  EXPECT_EQ(helix.helix_requests().size(), 6u);
  EXPECT_EQ(lines.count("Found 10 pending redemptions"), 1);

  // One reward failing contributes nothing; a missing user_input is null.
  helix.script("GET", kRedemptions, {500, "x"});
  // The scripted 500 answers the request of each reward asked, so nothing is left to merge. The
  // call still succeeds, with an empty list.
  EXPECT_EQ(run(get_redemptions(*state))->size(), 0u);
  helix.clear_scripts();
  helix.script("GET", kRewards, {500, "down"});
  // An error status on the rewards listing also ends in an empty list, and the failure shows only
  // in the log.
  EXPECT_EQ(outcome(get_redemptions(*state)), json({{"ok", json::array()}}));
  EXPECT_EQ(lines.count("Failed to get rewards: 500 Internal Server Error"), 1);
  // The listing names a reward with just id, title and cost, plus an unknown key. That is enough
  // here, although a create reply without background_color is refused.
  helix.script("GET", kRewards, {200, R"({"data":[{"id":")" + rewards[3] + R"(","title":"R3","cost":100,"x":[1]}]})"});
  auto alone = outcome(get_redemptions(*state));
  EXPECT_EQ(alone["ok"][0]["user_input"], nullptr) << alone;
  // All eight keys are present, so a missing input appears as null instead of being left out.
  EXPECT_EQ(alone["ok"][0].size(), 8u);
}

TEST_F(ChannelPoints, RewardBodies) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::twitch");
  // Each pair holds a request and the body it must produce. A prompt that is null or absent is
  // left out of the body, and so is an absent colour, while false values are kept. Keys come out
  // sorted, since a plain nlohmann json object orders them by name.
  const std::vector<std::pair<json, json>> creates = {
      {{{"title", "A"}, {"cost", 1}, {"prompt", nullptr}, {"background_color", "#FF0000"}, {"is_enabled", true},
        {"is_user_input_required", false}, {"should_redemptions_skip_request_queue", true}},
       {{"background_color", "#FF0000"}, {"cost", 1}, {"is_enabled", true}, {"is_user_input_required", false},
        {"should_redemptions_skip_request_queue", true}, {"title", "A"}}},
      {{{"title", "B"}, {"cost", 2}, {"is_enabled", false}, {"is_user_input_required", true},
        {"should_redemptions_skip_request_queue", false}},
       {{"cost", 2}, {"is_enabled", false}, {"is_user_input_required", true},
        {"should_redemptions_skip_request_queue", false}, {"title", "B"}}},
  };
  for (const auto& [request, body] : creates) {
    auto decoded = records::read_value<CreateRewardRequest>(request);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(create_reward_body(*decoded).dump(), body.dump());
  }
  // is_enabled is absent and has no default, so the request does not decode.
  EXPECT_FALSE(records::read_value<CreateRewardRequest>(json{{"title", "A"}, {"cost", 1},
                                                            {"is_user_input_required", false},
                                                            {"should_redemptions_skip_request_queue", false}}));
  // The cost has to be a whole number; 1.5 is refused, not rounded.
  EXPECT_FALSE(records::read_value<CreateRewardRequest>(json::parse(
      R"({"title":"A","cost":1.5,"is_enabled":true,"is_user_input_required":false,"should_redemptions_skip_request_queue":false})")));
  auto update = records::read_value<UpdateRewardRequest>(json{{"id", "r"}, {"is_user_input_required", true}, {"is_enabled", false}});
  ASSERT_TRUE(update);
  // An update sends only the settings that were given. is_user_input_required is not among those
  // it passes on, so the body holds is_enabled alone.
  EXPECT_EQ(update_reward_body(*update).dump(), R"({"is_enabled":false})");
  // With nothing but the id set, the body is an empty object, not an empty string.
  EXPECT_EQ(update_reward_body({"r"}).dump(), "{}");

  auto created = run(create_custom_reward(*state, *records::read_value<CreateRewardRequest>(creates[0].first)));
  ASSERT_TRUE(created) << created.error();
  // The log shows the body as sent, without the null prompt of the request.
  EXPECT_EQ(lines.count("Creating custom reward: " + creates[0].second.dump()), 1);
  EXPECT_EQ(lines.count("Created custom reward: A (" + created->id + ")"), 1);
  helix.script("POST", kRewards, {400, "no"});
  (void)run(create_custom_reward(*state, {"T", 5, {}, false, {}, true, false}));
  EXPECT_EQ(lines.count("Failed to create reward: 400 Bad Request - no"), 1);
}

// --- Text-to-speech reward configurations ---

TTSRewardConfig tts_config(const std::string& id, bool auto_fulfill = true) {
  // The values are positional: after auto_fulfill come voice rate 1.0, pitch 0.5, volume 0.8 and
  // the profanity filter.
  return {id, "Title " + id, auto_fulfill, 1.0f, 0.5f, 0.8f, false};
}

// Keeps the stored order, so comparing the result also checks where a configuration was added or
// moved.
std::vector<std::string> ids(const std::vector<TTSRewardConfig>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c.reward_id);
  return out;
}

TEST_F(ChannelPoints, TtsConfigurationsSurviveARestart) {
  EXPECT_TRUE(run(get_tts_reward_configs()).empty());
  // Reading creates the folder but leaves the file unwritten until there is something to save.
  EXPECT_TRUE(std::filesystem::is_directory(home / ".corvane"));
  EXPECT_FALSE(on_disk(home_file("tts_reward_configs.json")));
  for (auto id : {"a", "b", "c"}) EXPECT_EQ(run(register_tts_reward(tts_config(id))), true);
  // Dropping the configurations in memory stands in for a restart. The next registration must load
  // a, b and c from the file before it adds d; otherwise the save would leave d alone in the file.
  reset_tts_reward_configs();
  EXPECT_EQ(run(register_tts_reward(tts_config("d"))), true);
  EXPECT_EQ(ids(*load_tts_reward_configs()), (std::vector<std::string>{"a", "b", "c", "d"}));
  reset_tts_reward_configs();
  // Deleting right after a reset needs the same loading step, or b would count as unknown.
  EXPECT_EQ(run(delete_tts_reward_config("b")), true);
  EXPECT_EQ(ids(*load_tts_reward_configs()), (std::vector<std::string>{"a", "c", "d"}));
  // Registered again: moved to the end with its new settings.
  auto changed = tts_config("a", false);
  EXPECT_EQ(run(register_tts_reward(changed)), true);
  // The list is now c, d, a: the old entry is removed and the new one appended, so the id never
  // occurs twice.
  EXPECT_EQ(run(get_tts_reward_configs()).back(), changed);
  const std::string text = slurp(home_file("tts_reward_configs.json"));
  // c is now the first entry. The file is indented by two spaces and keeps the record's own key
  // order, with reward_id in front.
  EXPECT_NE(text.find("  {\n    \"reward_id\": \"c\""), std::string::npos) << text;
  // A whole-number float is written with its decimal point.
  EXPECT_NE(text.find("\"voice_rate\": 1.0,"), std::string::npos) << text;
  // Unknown id: false, the file not rewritten.
  const auto mtime = std::filesystem::last_write_time(home_file("tts_reward_configs.json"));
  EXPECT_EQ(run(delete_tts_reward_config("zz")), false);
  EXPECT_EQ(std::filesystem::last_write_time(home_file("tts_reward_configs.json")), mtime);
  EXPECT_EQ(slurp(home_file("tts_reward_configs.json")), text);
}

TEST_F(ChannelPoints, TtsConfigurationFileThatDoesNotRead) {
  std::filesystem::create_directories(home / ".corvane");
  // The volume key is missing, which makes the whole file unreadable.
  const std::string bad = R"([{"reward_id":"a","reward_title":"A","auto_fulfill":true,"voice_rate":1,"voice_pitch":1,"profanity_filter":false}])";
  { std::ofstream(home_file("tts_reward_configs.json")) << bad; }
  EXPECT_TRUE(run(get_tts_reward_configs()).empty());
  // The loader tells an unreadable file from an empty list by returning no value; the getter above
  // gives an empty list in both situations.
  EXPECT_FALSE(load_tts_reward_configs().has_value());
  // Registering over an unreadable file succeeds. The old text is moved to a .bad file unchanged,
  // and the new file starts with this one entry.
  EXPECT_EQ(run(register_tts_reward(tts_config("b"))), true);
  EXPECT_EQ(slurp(home_file("tts_reward_configs.json.bad")), bad);
  EXPECT_EQ(ids(*load_tts_reward_configs()), std::vector<std::string>{"b"});
  // Whole numbers read, written back as 1.0.
  { std::ofstream(home_file("tts_reward_configs.json")) << R"([{"reward_id":"a","reward_title":"A","auto_fulfill":true,"voice_rate":1,"voice_pitch":1,"volume":1,"profanity_filter":false}])"; }
  // Without the reset the list already in memory would be used and the file just written would not
  // be read.
  reset_tts_reward_configs();
  EXPECT_EQ(run(get_tts_reward_configs()).at(0).voice_rate, 1.0f);
}

TEST_F(ChannelPoints, TtsConfigurationChangeThatCannotBeSavedIsRejected) {
  EXPECT_EQ(run(register_tts_reward(tts_config("a"))), true);
  // Drops a from memory, so a list that still held it could not hide what the failed registration
  // does.
  reset_tts_reward_configs();
  // With no home folder the path of the configuration file cannot be formed, and the registration
  // returns that same error.
  use_folders(std::nullopt, data);
  EXPECT_EQ(tts_reward_configs_path().error(), "Could not find home directory");
  auto got = run(register_tts_reward(tts_config("b")));
  EXPECT_EQ(got, std::unexpected(std::string("Could not find home directory")));
  // The refused entry must not stay in memory either, or the list would show a configuration that
  // is gone after a restart.
  EXPECT_TRUE(run(get_tts_reward_configs()).empty());
  // `.corvane` that cannot be a folder.
  use_folders(home, data);
  reset_tts_reward_configs();
  // Replaces the folder with an ordinary file of the same name, so creating the directory fails
  // even though the home folder is known.
  std::filesystem::remove_all(home / ".corvane");
  { std::ofstream(home / ".corvane") << "x"; }
  auto blocked = run(register_tts_reward(tts_config("b")));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create data directory: ")) << blocked.error();
  // The file in the way is left as it was, not removed to make room.
  EXPECT_EQ(slurp(home / ".corvane"), "x");
}

}  // namespace
}  // namespace corvane::twitch::testing
