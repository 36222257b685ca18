// The three scoring functions: closeness, tags, patterns, floors, language,
// history and saturation.
#include <gtest/gtest.h>

#include <limits>

#include "commands/raid/raid.hpp"

namespace corvane::raid {
namespace {

// Shared input builders for the cases below: `raid` makes one history record for a given user id,
// `stream` makes a live stream, and `Category` supplies your own side of the comparison. A record
// affects a score only when its user id equals the stream's.
RaidRecord raid(std::string user, std::string type, std::string at = "2026-01-01T00:00:00+00:00") {
  return {"id", type, std::move(user), "N", "", 1, std::move(at)};
}

// The stream belongs to user "7" in every case, so records built with `raid("7", ...)` count for
// it and those for other ids must not.
TwitchStreamData stream(std::uint32_t viewers, std::vector<std::string> tags = {}, std::string title = "",
                        std::string language = "en") {
  return {"7", "bob", "Bob", "G", std::move(title), viewers, std::move(language), std::move(tags), ""};
}

// Starts from the default preferences, an own audience of 100 and English, so a test sets only
// what it varies. The members are passed on by position in `score`, so their order there has to
// follow the context type.
struct Category {
  RaidHistory history;
  ProfileImageMap images;
  std::uint32_t own = 100;
  std::unordered_set<std::string> own_tags;
  std::string own_language = "en";
  RaidMatchingPreferences prefs = default_raid_matching_preferences();
  std::uint32_t score(const TwitchStreamData& s) const {
    return score_category_candidate(s, {history, images, own, own_tags, own_language, prefs}).score;
  }
};

TEST(RaidScoring, SimpleSourcesAndTheirHistory) {
  TwitchFollowedStream followed{"7", "bob", "Bob", "G", "t", 3, "", {"x"}, "2026-01-01T00:00:00Z"};
  ProfileImageMap images{{"7", "https://img/7.png"}};
  RaidHistory none;
  // With no history the 80 is a base of 50 plus 30 for a channel not raided yet; the history case
  // further down loses that 30.
  auto c = score_followed_candidate(followed, none, images);
  EXPECT_EQ(c.score, 80u);
  EXPECT_EQ(c.reason, "followed");
  EXPECT_EQ(c.profile_image_url, "https://img/7.png");
  EXPECT_EQ(c.started_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(c.last_raided_at, std::nullopt);

  // The outgoing list comes first, then the incoming one. `last_raided_at` takes the first
  // matching outgoing record, so the newest must lead; comparing the texts would pick "old", which
  // sorts after "new". The records for 8 and 9 must stay out of the counts.
  RaidHistory history{{raid("7", "outgoing", "new"), raid("7", "outgoing", "old"), raid("8", "outgoing")},
                      {raid("7", "incoming"), raid("7", "incoming"), raid("9", "incoming")}};
  c = score_followed_candidate(followed, history, {});
  EXPECT_EQ(c.score, 90u);  // 50 + 2 x 20, raided before
  EXPECT_EQ(c.last_raided_at, "new");
  EXPECT_EQ(c.raided_you_count, 2u);
  EXPECT_EQ(c.profile_image_url, "");

  auto f = score_follower_candidate(stream(5), {}, {});
  EXPECT_EQ(f.score, 95u);
  EXPECT_EQ(f.reason, "follower");
  EXPECT_EQ(f.started_at, std::nullopt);
  EXPECT_EQ(score_follower_candidate(stream(5), history, {}).score, 110u);  // 60 + 2 x 25
}

// Closeness is 25 scaled by how far the viewer counts are apart relative to your own count: 100
// against 150 is off by half, 12.5, which becomes 12. A gap as large as your own count or larger
// gives 0. Your own count of zero must not divide by zero: equal gives 25, anything else 0.
TEST(RaidScoring, Closeness) {
  struct Row {
    std::uint32_t own, viewers, closeness;
  };
  for (auto [own, viewers, closeness] : {Row{100, 150, 12}, Row{100, 250, 0}, Row{100, 100, 25}, Row{100, 50, 12},
                                         Row{0, 0, 25}, Row{0, 1, 0}, Row{0, 5000, 0}}) {
    Category cat;
    cat.own = own;
    // Takes the 30 point language bonus out, leaving closeness as the only varying term.
    cat.own_language = "";
    // 40 + closeness + 25 (never raided)
    EXPECT_EQ(cat.score(stream(viewers)), 65 + closeness) << own << "/" << viewers;
  }
}

TEST(RaidScoring, DefaultsOfACloseStreamInTheSameLanguage) {
  Category cat;
  EXPECT_EQ(cat.score(stream(100)), 120u);  // 40 + 25 + 30 + 25
  cat.own_language = "";
  EXPECT_EQ(cat.score(stream(100, {}, "", "")), 90u);  // empty languages never match
  cat.own_language = "EN";
  EXPECT_EQ(cat.score(stream(100)), 90u);  // case counts
}

// Each row starts from the 120 of a close stream in the same language. Shared tags add 10 per
// distinct tag, included patterns 20 per matching tag entry, title patterns 20 per matching
// pattern, and an excluded hit takes 25 off, as in 120 - 25 = 95.
TEST(RaidScoring, TagsAndPatterns) {
  struct Row {
    const char* name;
    std::vector<std::string> tags;
    std::string title;
    std::vector<std::string> own_tags, excluded, included, title_in, title_out;
    std::uint32_t score;
  };
  const std::vector<Row> rows = {
      {"distinct shared tags", {"a", "a", "b", "B"}, "", {"a", "b"}, {}, {}, {}, {}, 120 + 20},
      {"shared tags compare exactly", {"Chill"}, "", {"chill"}, {}, {}, {}, {}, 120},
      {"rpg inside JRPG", {"JRPG"}, "", {}, {}, {"rpg"}, {}, {}, 140},
      {"one tag, two patterns: once", {"cozy rpg"}, "", {}, {}, {"cozy", "rpg"}, {}, {}, 140},
      {"equal tags count twice", {"rpg", "rpg"}, "", {}, {}, {"rpg"}, {}, {}, 160},
      {"empty pattern matches every tag", {"x", "y"}, "", {}, {}, {""}, {}, {}, 160},
      {"title, two patterns: twice", {}, "Speedrun any% speedrun", {}, {}, {}, {"speed", "run", "zzz"}, {}, 160},
      {"empty title pattern", {}, "", {}, {}, {}, {""}, {}, 140},
      {"title exclude", {}, "Drama time", {}, {}, {}, {}, {"drama"}, 95},
      {"full Unicode lower-casing", {"ÉPICO"}, "ÉPICO", {}, {}, {"épico"}, {"épico"}, {}, 160},
      {"excluded tag", {"horror"}, "", {}, {"HORROR"}, {}, {}, {}, 95},
  };
  for (const auto& r : rows) {
    Category cat;
    cat.own_tags = {r.own_tags.begin(), r.own_tags.end()};
    cat.prefs.excluded_tag_patterns = r.excluded;
    cat.prefs.included_tag_patterns = r.included;
    cat.prefs.title_include_patterns = r.title_in;
    cat.prefs.title_exclude_patterns = r.title_out;
    EXPECT_EQ(cat.score(stream(100, r.tags, r.title)), r.score) << r.name;
  }
}

// The floor is applied between steps, so their order shows in the result: 50 - 75 is held at 0,
// then 20 and 25 make 45. Flooring only at the end would give 20.
TEST(RaidScoring, FloorsAtZeroThenAddsTheTwentyTerms) {
  Category cat;
  // closeness 0 (100 against 300 viewers): s1 base 40 + 10 x 1 shared tag = 50
  cat.own_tags = {"t1"};
  cat.own_language = "";
  cat.prefs.excluded_tag_patterns = {"t"};
  cat.prefs.included_tag_patterns = {"t1"};
  // three excluded hits x 25 = 75 > 50: s1 = 0; then +20 for the included tag; +25 never raided
  EXPECT_EQ(cat.score(stream(300, {"t1", "t2", "t3"})), 45u);
  // Both patterns occur in the title "ab". The 25 for never raided comes after this second floor,
  // otherwise the deduction would swallow it.
  cat.prefs.title_exclude_patterns = {"a", "b"};
  // s2 = (0 + 20) - 50, floored: 0
  EXPECT_EQ(cat.score(stream(300, {"t1", "t2", "t3"}, "ab")), 25u);
}

TEST(RaidScoring, ReciprocityAndSaturation) {
  Category cat;
  cat.history.incoming = {raid("7", "incoming"), raid("7", "incoming")};
  // One outgoing raid is enough to remove the 25 for never raided, so it is missing from the sum
  // below.
  cat.history.outgoing = {raid("7", "outgoing")};
  EXPECT_EQ(cat.score(stream(100)), 40u + 25 + 30 + 2 * 20);
  const auto max = std::numeric_limits<std::uint32_t>::max();
  // Two incoming raids times this weight exceed 32 bits. Wrapping arithmetic would end at 93, so
  // both the product and the sums must stop at the maximum.
  cat.prefs.reciprocity_weight = max;
  EXPECT_EQ(cat.score(stream(100)), max);
  // Each weight goes back to its default before the next is raised, so one overflow is tested at a
  // time: first a product, then a sum, then the shared tag product.
  cat.prefs.reciprocity_weight = 20;
  cat.prefs.language_bonus = max;
  EXPECT_EQ(cat.score(stream(100)), max);
  cat.prefs.language_bonus = 30;
  cat.prefs.tag_weight = max;
  cat.own_tags = {"a", "b"};
  EXPECT_EQ(cat.score(stream(100, {"a", "b"})), max);
}

}  // namespace
}  // namespace corvane::raid
