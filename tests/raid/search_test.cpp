// The raid-target search against the fake Helix: the three sources, their
// merge, starred and excluded channels, the cuts, and every source failing.
#include <gtest/gtest.h>

#include <fstream>

#include "raid_test_support.hpp"

namespace corvane::raid::testing {
namespace {

using nlohmann::json;
using fakes::ScriptedReply;

// id, reason, score for each candidate.
std::vector<std::tuple<std::string, std::string, std::uint32_t>> ranked(const std::vector<RaidCandidate>& list) {
  // The list order is kept, so comparing the result with a literal list checks the ranking as well
  // as the scores.
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> out;
  for (const auto& c : list) out.emplace_back(c.user_id, c.reason, c.score);
  return out;
}

// Each test sets up channels on the fake Helix, runs the real search through `search`, and then
// checks the candidates, the requests sent or the log lines.
class RaidSearch : public RaidTest {
 protected:
  // Followed A and M, live followers B and M, category stream D; own stream
  // live with 100 viewers in English. None was ever raided.
  void standard() {
    // The category "other" keeps these three out of the category source, so each is found only
    // through being followed or following.
    for (auto id : {"A", "B", "M"}) helix.raids().add_channel(channel(id, live(50, "en", "other")));
    helix.raids().add_channel(channel("D", live(100, "en")));
    helix.raids().set_followed({"A", "M"});
    helix.raids().set_followers({"B", "M"});
    own_stream(100);
  }
  std::vector<RaidCandidate> search() {
    auto found = run(find_raid_candidates(*state));
    // The streamed `error()` is evaluated only when the expectation fails, so it is not called on
    // a successful result.
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<RaidCandidate>{};
  }
  // Writes the file directly instead of going through the commands, which lets a test create
  // combinations such as one channel both starred and excluded.
  void write_preferences(const json& prefs) {
    // An output stream creates the file but not its directory, so this has to come first.
    std::filesystem::create_directories(data / "corvane");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a search can read it.
    std::ofstream(app_data_file("raid_preferences.json")) << prefs.dump();
  }
  // `n` live channels outside the own category, in order.
  std::vector<std::string> live_channels(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back("f" + std::to_string(10 + i));
      helix.raids().add_channel(channel(ids.back(), live(5, "en", "other")));
    }
    return ids;
  }
  static json entry(const std::string& id) {
    return {{"userId", id}, {"displayName", "N" + id}, {"login", "l" + id}, {"profileImageUrl", ""}};
  }
};

// The ranking mixes all three sources. M is both followed and a follower, so it appears once as
// "mutual" with 115, above either single relation. D gets 120 from 40 + 25 + 30 + 25, as in the
// scoring tests.
TEST_F(RaidSearch, TheDefaultsRankEachSource) {
  standard();
  auto list = search();
  using R = std::tuple<std::string, std::string, std::uint32_t>;
  EXPECT_EQ(ranked(list), (std::vector<R>{{"D", "same_category", 120}, {"M", "mutual", 115}, {"B", "follower", 110},
                                          {"A", "followed", 100}}));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].profile_image_url, "https://img/D.png");
  EXPECT_EQ(list[0].started_at, "2024-01-01T00:00:00Z");
  // The sources run one after another, and each looks up profile images for its own finds, so M is
  // asked for twice. Your own stream is read before the category request because it supplies the
  // game id. A change in order or batching shows up here.
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "GET /helix/streams/followed?user_id=1&first=50",
                         "GET /helix/users?id=A&id=M",
                         "GET /helix/channels/followers?broadcaster_id=1&first=100",
                         "GET /helix/streams?user_id=B&user_id=M",
                         "GET /helix/users?id=B&id=M",
                         "GET /helix/streams?user_id=1",
                         "GET /helix/streams?game_id=509658&first=100",
                         "GET /helix/users?id=D",
                     }));
  EXPECT_EQ(log.count("[Raid] Found 2 followed streams"), 1);
  EXPECT_EQ(log.count("[Raid] Found 2 followers who are streaming"), 1);
  EXPECT_EQ(log.count("[Raid] Looking for G streamers with ~100 viewers (lang: en, tags: [])"), 1);
  EXPECT_EQ(log.count("[Raid] Found 1 category streams with tag/language matching"), 1);
  EXPECT_EQ(log.count("[Raid] Found 4 total raid candidates (0 excluded, 0 starred)"), 1);
}

TEST_F(RaidSearch, StarredAndExcluded) {
  standard();
  // Hand-edited: A both starred and excluded; Z starred but nowhere live.
  write_preferences({{"starred", {entry("M"), entry("A"), entry("Z")}}, {"excluded", {entry("A")}}});
  using R = std::tuple<std::string, std::string, std::uint32_t>;
  // Being starred adds 100 to M's 115 and replaces its reason. Exclusion wins over the star, so A
  // is gone, and Z yields nothing because a star alone does not make a channel a candidate.
  EXPECT_EQ(ranked(search()),
            (std::vector<R>{{"M", "starred", 215}, {"D", "same_category", 120}, {"B", "follower", 110}}));
  // The numbers in brackets are the sizes of the two preference lists, not of the candidates
  // affected: Z counts among the 3 starred although it is not live.
  EXPECT_EQ(log.count("[Raid] Found 3 total raid candidates (1 excluded, 3 starred)"), 1);
}

TEST_F(RaidSearch, ACategoryStreamAlsoFollowedAddsTwentyToTheFollowedEntry) {
  helix.raids().add_channel(channel("A", live(100, "en")));
  helix.raids().set_followed({"A"});
  own_stream(100);
  using R = std::tuple<std::string, std::string, std::uint32_t>;
  // A is found by two sources but listed once: the followed entry keeps its reason and its 100,
  // and the category match adds 20.
  EXPECT_EQ(ranked(search()), (std::vector<R>{{"A", "followed", 120}}));
}

// The bounds are inclusive, since a maximum of 100 keeps D with exactly 100 viewers. Requiring the
// same language has no effect when your own language is empty, and a minimum above the maximum
// gives an empty result, not an error.
TEST_F(RaidSearch, CategoryFilter) {
  struct Row {
    const char* name;
    std::string own_language;
    bool require_same_language;
    std::uint32_t min, max;
    std::vector<std::string> kept;
  };
  for (const auto& r : std::vector<Row>{{"defaults", "en", false, 10, 10000, {"D", "E"}},
                                        {"same language", "en", true, 10, 10000, {"D"}},
                                        {"own language empty", "", true, 10, 10000, {"D", "E"}},
                                        {"viewer bounds", "en", false, 60, 100, {"D"}},
                                        {"viewerMin over viewerMax", "en", false, 500, 100, {}}}) {
    SCOPED_TRACE(r.name);
    // Channels from the previous row would otherwise still be live in this one.
    helix.raids().clear();
    helix.raids().add_channel(channel("D", live(100, "en")));
    helix.raids().add_channel(channel("E", live(50, "de")));
    own_stream(100, r.own_language);
    RaidMatchingPreferences prefs = default_raid_matching_preferences();
    prefs.require_same_language = r.require_same_language;
    prefs.viewer_min = r.min;
    prefs.viewer_max = r.max;
    // The save is waited for, so the search that follows reads this row's preferences.
    ASSERT_TRUE(save_matching_prefs(prefs).wait());
    std::vector<std::string> ids;
    for (const auto& c : search()) ids.push_back(c.user_id);
    // Only membership matters here; sorting keeps the scores out of the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, r.kept);
    // The loop does not reset the log, so the count of 1 works because the only row that keeps
    // nothing is the last one.
    EXPECT_EQ(log.count("[Raid] No category streams found matching preferences"), r.kept.empty() ? 1 : 0);
  }
}

TEST_F(RaidSearch, ThirtyCategoryStreamsAreScoredAndTwentyMerged) {
  // Ids c100 to c130 have 70 to 100 viewers in ascending order, which puts the best match, c130,
  // just past the first thirty. Its absence shows that the cut to thirty comes before scoring.
  for (int i = 0; i < 31; ++i) helix.raids().add_channel(channel("c" + std::to_string(100 + i), live(70 + i)));
  own_stream(100);
  auto list = search();
  ASSERT_EQ(list.size(), 20u);
  // The closest twenty of the first thirty: 30 scored, the 31st (100 viewers) never.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& c) { return c.user_id == "c130"; }), 0);
  // 80 viewers give a closeness of 25 x 0.8 = 20, while 79 give 19.75, which counts as 19. No tie
  // blurs the edge between the twenty kept and the ten dropped.
  for (const auto& c : list) EXPECT_GE(c.viewer_count, 80u) << c.user_id;  // the closest twenty
  auto requests = helix.helix_requests();
  ASSERT_FALSE(requests.empty());
  // The last request is the image lookup, with one `id` parameter per channel, so separators plus
  // one is the number of ids. All thirty scored streams are looked up, not just the twenty merged.
  EXPECT_EQ(std::count(requests.back().query.begin(), requests.back().query.end(), '&') + 1, 30);
  EXPECT_EQ(log.count("[Raid] Found 20 category streams with tag/language matching"), 1);
}

// All 25 channels are alike and score the same, so the sort has to be stable: the first 24 stay in
// the order Helix listed them and the last one is dropped.
TEST_F(RaidSearch, TwentyFiveCandidatesAreCutToTwentyFourTiesInSourceOrder) {
  auto ids = live_channels(25);
  helix.raids().set_followed(ids);
  // With your own stream offline the category source has nothing to compare against and adds no
  // candidates.
  helix.set_live(std::nullopt);
  auto list = search();
  ASSERT_EQ(list.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(list[i].user_id, ids[i]);
}

TEST_F(RaidSearch, OnlyTheFirstPageOfLiveFollowersIsRead) {
  // All 25 are live, but the stream lookup sends no page size and does not ask for a second page.
  helix.raids().set_followers(live_channels(25));
  helix.set_live(std::nullopt);
  EXPECT_EQ(search().size(), 20u);  // Helix's default page of streams
  EXPECT_EQ(log.count("[Raid] Found 20 followers who are streaming"), 1);
}

TEST_F(RaidSearch, EachSourceFailingAlone) {
  standard();
  // A was known only through this source and disappears. M is still found as a follower, which
  // leaves D, M and B.
  helix.script("GET", "/helix/streams/followed", {500, R"({"message":"boom"})"});
  auto list = search();
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].reason, "follower");  // M is no longer mutual

  // The earlier failure has to be removed first, or two sources would be down at once.
  helix.clear_scripts();
  // A refused follower list, typical of a token without the scope, costs only that source. The
  // reply body goes into the log unchanged.
  helix.script("GET", "/helix/channels/followers", {401, R"({"message":"Missing scope: moderator:read:followers"})"});
  list = search();
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(log.count(R"([Raid] Could not get followers (may need re-auth): {"message":"Missing scope: moderator:read:followers"})"), 1);

  helix.clear_scripts();
  // This path serves both the live follower lookup and the read of your own stream, so the
  // follower and category sources both drop out. The followed list has its own path and survives,
  // with M now plain "followed".
  helix.script("GET", "/helix/streams", {200, R"({"data":[{"user_id":"x"}]})"});  // unreadable items
  list = search();
  using R = std::tuple<std::string, std::string, std::uint32_t>;
  EXPECT_EQ(ranked(list), (std::vector<R>{{"A", "followed", 100}, {"M", "followed", 100}}));

  helix.clear_scripts();
  // Failed image lookups cost only the pictures; no candidate is lost.
  helix.script("GET", "/helix/users", {500, "{}"});
  list = search();
  EXPECT_EQ(list.size(), 4u);
  for (const auto& c : list) EXPECT_EQ(c.profile_image_url, "");
}

// With nobody followed and no followers, the lookups by id are skipped, since they would carry no
// ids. Your own stream is still requested, because that is how the search learns that it is
// offline.
TEST_F(RaidSearch, NoFollowersMeansNoLiveFollowerRequest) {
  helix.set_live(std::nullopt);
  EXPECT_TRUE(search().empty());
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /helix/streams/followed?user_id=1&first=50",
                                               "GET /helix/channels/followers?broadcaster_id=1&first=100",
                                               "GET /helix/streams?user_id=1"}));
  // The two sources log differently when empty: the follower line is left out, while the followed
  // line is written with a zero.
  EXPECT_EQ(log.count("followers who are streaming"), 0);
  EXPECT_EQ(log.count("[Raid] Found 0 followed streams"), 1);
}

TEST_F(RaidSearch, OwnStreamWithoutCategory) {
  // The third argument is the category. Without one the search stops before the category request,
  // so the "Looking for" line is not written either.
  own_stream(100, "en", "");
  EXPECT_TRUE(search().empty());
  EXPECT_EQ(log.count("[Raid] No category set on stream, skipping category recommendations"), 1);
  EXPECT_EQ(log.count("Looking for"), 0);
}

// The token is checked before the user id, which gives two distinct errors. The final check shows
// that neither state lets a request out.
TEST_F(RaidSearch, CredentialsAreCheckedBeforeAnyRequest) {
  sign_out();
  EXPECT_EQ(run(find_raid_candidates(*state)).error(), "Not authenticated");
  EXPECT_EQ(run(get_followed_streams(*state)).error(), "Not authenticated");
  // A token without a user id passes the first check and stops at the second.
  sign_in("tok", std::nullopt);
  EXPECT_EQ(run(find_raid_candidates(*state)).error(), "No user ID");
  EXPECT_EQ(run(get_followed_streams(*state)).error(), "No user ID");
  EXPECT_TRUE(helix.helix_requests().empty());
}

TEST_F(RaidSearch, FollowedStreamsCommand) {
  standard();
  // Each write is waited for, so the history is complete before the command reads it.
  ASSERT_TRUE(add_incoming_raid("A", "NA", "", 1).wait());
  ASSERT_TRUE(add_incoming_raid("A", "NA", "", 1).wait());
  ASSERT_TRUE(run(record_raid("A", "NA", "", 1, "outgoing")));
  write_preferences({{"starred", json::array()}, {"excluded", {entry("M")}}});
  auto list = run(get_followed_streams(*state));
  ASSERT_TRUE(list);
  using R = std::tuple<std::string, std::string, std::uint32_t>;
  // A has 50 + 2 x 20 = 90, having lost the 30 for channels not raided yet; M keeps that 30 and
  // has 80. M is listed although it is excluded, and as "followed" although it also follows back:
  // this command applies neither the preferences nor the merge.
  EXPECT_EQ(ranked(*list), (std::vector<R>{{"A", "followed", 90}, {"M", "followed", 80}}));
  EXPECT_TRUE((*list)[0].last_raided_at.has_value());
  EXPECT_EQ((*list)[0].raided_you_count, 2u);

  // The search carries on without a failed source, but here the followed list is the whole answer,
  // so the failure is returned.
  helix.script("GET", "/helix/streams/followed", {401, R"({"message":"bad"})"});
  EXPECT_EQ(run(get_followed_streams(*state)).error(), R"(Failed to get followed streams: {"message":"bad"})");
  // The item lacks required fields. Only the prefix is compared, because the rest is the record
  // reader's own message.
  helix.script("GET", "/helix/streams/followed", {200, R"({"data":[{"user_id":"1"}]})"});
  EXPECT_TRUE(run(get_followed_streams(*state)).error().starts_with("Failed to parse followed streams: "));
}

}  // namespace
}  // namespace corvane::raid::testing
