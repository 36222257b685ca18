// Scoring and the raid-target search: followed channels, live followers and
// the own category, merged, starred favoured, excluded dropped, cut to 24.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/raid/raid.hpp"
#include "raid_helix.hpp"
#include "raid_log.hpp"
#include "text/unicode.hpp"

namespace corvane::raid {
namespace {

using u32 = std::uint32_t;
constexpr std::size_t kMaxCandidates = 24;
// The first 30 streams that pass the filters are scored, and the best 20 of them go on to the
// merge.
constexpr std::size_t kCategoryScored = 30;
constexpr std::size_t kCategoryMerged = 20;

// Scores saturate: a huge weight must not wrap the best match to the bottom.
u32 add(u32 a, u32 b) { return a > std::numeric_limits<u32>::max() - b ? std::numeric_limits<u32>::max() : a + b; }
// The product is formed in 64 bits, where two 32-bit factors always fit: 70000 x 70000 =
// 4900000000 is over the 32-bit limit and becomes 4294967295.
u32 mul(u32 a, u32 b) {
  const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
  return p > std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max() : static_cast<u32>(p);
}
// Stops at zero, since an unsigned 40 - 75 would wrap to a huge score.
u32 sub_floor(u32 a, u32 b) { return b > a ? 0 : a - b; }

// A template because followed streams and plain streams are different types with the same field
// names. It leaves reason and score to the caller, but fills the raid facts that scoring reads.
template <class Stream>
RaidCandidate base_candidate(const Stream& s, const RaidHistory& history, const ProfileImageMap& images) {
  RaidCandidate c;
  c.user_id = s.user_id;
  c.display_name = s.user_name;
  c.login = s.user_login;
  if (auto it = images.find(s.user_id); it != images.end()) c.profile_image_url = it->second;
  c.stream_title = s.title;
  c.game_name = s.game_name;
  c.viewer_count = s.viewer_count;
  c.tags = s.tags;
  if (!s.started_at.empty()) c.started_at = s.started_at;
  // insert_raid puts the newest raid first, so the first match is the latest raid on this channel
  // and the loop can stop there.
  for (const auto& r : history.outgoing) {
    if (r.user_id == s.user_id) {
      c.last_raided_at = r.timestamp;
      break;
    }
  }
  // No early stop here: each incoming raid by this channel counts towards its score.
  for (const auto& r : history.incoming)
    if (r.user_id == s.user_id) c.raided_you_count = add(c.raided_you_count, 1);
  return c;
}

// base + per_raid x R, plus `never` when never raided.
void simple_score(RaidCandidate& c, std::string reason, u32 base, u32 per_raid, u32 never) {
  c.reason = std::move(reason);
  c.score = add(base, mul(per_raid, c.raided_you_count));
  // Relies on base_candidate having filled last_raided_at; called on a bare candidate, this would
  // always add the bonus.
  if (!c.last_raided_at) c.score = add(c.score, never);
}

// Patterns and texts both pass through this, which makes the substring matches ignore case.
std::vector<std::string> lowered(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(text::to_lower(t));
  return out;
}

// A plain substring test, so "art" also matches "party", and an empty pattern matches every text.
bool contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// Tag entries matching at least one pattern (each entry once).
u32 tag_hits(const std::vector<std::string>& tags, const std::vector<std::string>& patterns) {
  // Tags ["english"] with patterns ["eng", "lish"] give 1, because a tag stops at its first
  // matching pattern.
  u32 hits = 0;
  for (const auto& tag : tags)
    if (std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return contains(tag, p); }))
      ++hits;
  return hits;
}

// Pattern entries found in the title (each entry once).
u32 title_hits(const std::string& title, const std::vector<std::string>& patterns) {
  // Here the patterns are counted: the title "chill english run" with ["chill", "run"] gives 2,
  // and a pattern listed twice counts twice.
  return static_cast<u32>(
      std::count_if(patterns.begin(), patterns.end(), [&](const std::string& p) { return contains(title, p); }));
}

// ["a", "b"]
std::string tag_list(const std::vector<std::string>& tags) {
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char ch : tags[i]) {
      // Quotes and backslashes inside a tag are escaped, so the ends of each tag stay clear in the
      // log.
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "]";
}

// The pointer holds only until the list grows, so it must be used before the next push_back.
RaidCandidate* find_entry(std::vector<RaidCandidate>& list, const std::string& user_id) {
  for (auto& c : list)
    if (c.user_id == user_id) return &c;
  return nullptr;
}

using Ids = std::unordered_set<std::string>;

Ids ids_of(const std::vector<RaidStreamerEntry>& entries) {
  Ids out;
  for (const auto& e : entries) out.insert(e.user_id);
  return out;
}

// Streams read as T from one GET, nothing on any failure.
template <class Envelope>
boost::asio::awaitable<std::optional<Envelope>> get_quietly(const std::string& token, std::string path,
                                                            std::string query) {
  // The token is held by reference across the waits, so the caller's copy must live until this
  // task has finished.
  auto reply_task = helix_get(token, std::move(path), std::move(query), "");
  auto reply = co_await std::move(reply_task);
  if (!reply || !reply->ok()) co_return std::nullopt;
  auto value = twitch::helix_decode<Envelope>(*reply, "");
  if (!value) co_return std::nullopt;
  co_return std::move(*value);
}

// Steps 4 to 6: the live followers, scored; empty on any failure.
boost::asio::awaitable<std::vector<RaidCandidate>> follower_candidates(const twitch::HelixAccess& access,
                                                                       const RaidHistory& history) {
  std::vector<RaidCandidate> out;
  // Asks for one page of up to 100 followers; further pages are not read, so a larger channel has
  // only part of its followers considered.
  auto reply_task = helix_get(access.access_token, "/helix/channels/followers",
                              twitch::helix_query({{"broadcaster_id", access.user_id}, {"first", "100"}}), "");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return out;
  if (!reply->ok()) {
    raid_log()->warn("[Raid] Could not get followers (may need re-auth): {}", log::outside(reply->body));
    co_return out;
  }
  auto followers = twitch::helix_decode<FollowersResponse>(*reply, "");
  // Without followers the next request would carry no user_id filter, and Twitch would answer with
  // streams at large.
  if (!followers || followers->data.empty()) co_return out;
  std::vector<std::string> follower_ids;
  for (const auto& f : followers->data) follower_ids.push_back(f.user_id);
  auto live_task = get_quietly<TwitchStreamsResponse>(access.access_token, "/helix/streams",
                                                      twitch::helix_query(repeated("user_id", follower_ids, 100)));
  auto live = co_await std::move(live_task);
  if (!live) co_return out;
  // Pictures are fetched only for the followers who are live, not for all those asked about.
  std::vector<std::string> ids;
  for (const auto& s : live->data) ids.push_back(s.user_id);
  auto images_task = fetch_users_by_ids(access.access_token, std::move(ids));
  ProfileImageMap images = co_await std::move(images_task);
  for (const auto& s : live->data) out.push_back(score_follower_candidate(s, history, images));
  raid_log()->info("[Raid] Found {} followers who are streaming", live->data.size());
  co_return out;
}

// Steps 8 to 14: the best streams of the own category; empty when not live.
boost::asio::awaitable<std::vector<RaidCandidate>> category_candidates(const twitch::HelixAccess& access,
                                                                       const RaidHistory& history) {
  std::vector<RaidCandidate> out;
  const RaidMatchingPreferences prefs = get_matching_preferences();
  auto own_task = get_quietly<MyStreamResponse>(access.access_token, "/helix/streams",
                                                twitch::helix_query({{"user_id", access.user_id}}));
  auto own_reply = co_await std::move(own_task);
  if (!own_reply || own_reply->data.empty()) co_return out;
  // Refers into own_reply, which must therefore stay in place until scoring is done.
  const MyStreamData& own = own_reply->data.front();
  if (own.game_id.empty()) {
    raid_log()->info("[Raid] No category set on stream, skipping category recommendations");
    co_return out;
  }
  const std::unordered_set<std::string> own_tags(own.tags.begin(), own.tags.end());
  raid_log()->info("[Raid] Looking for {} streamers with ~{} viewers (lang: {}, tags: {})", log::outside(own.game_name),
                   own.viewer_count, own.language, tag_list(own.tags));
  auto category_task = get_quietly<TwitchStreamsResponse>(
      access.access_token, "/helix/streams", twitch::helix_query({{"game_id", own.game_id}, {"first", "100"}}));
  auto category = co_await std::move(category_task);
  if (!category) co_return out;
  // These pointers lead into category->data, which must not change or go away before the scoring
  // loop below has run.
  std::vector<const TwitchStreamData*> kept;
  for (const auto& s : category->data) {
    if (kept.size() >= kCategoryScored) break;
    if (s.user_id == access.user_id) continue;
    // Both bounds are inclusive: with 10 to 200, streams with 10 and with 200 viewers stay in.
    if (s.viewer_count < prefs.viewer_min || s.viewer_count > prefs.viewer_max) continue;
    // When the own stream reports no language there is nothing to compare, and the filter lets
    // each stream through.
    if (prefs.require_same_language && !own.language.empty() && s.language != own.language) continue;
    kept.push_back(&s);
  }
  if (kept.empty()) {
    raid_log()->info("[Raid] No category streams found matching preferences");
    co_return out;
  }
  std::vector<std::string> ids;
  for (const auto* s : kept) ids.push_back(s->user_id);
  auto images_task = fetch_users_by_ids(access.access_token, std::move(ids));
  ProfileImageMap images = co_await std::move(images_task);
  CategoryContext context{history, images, own.viewer_count, own_tags, own.language, prefs};
  for (const auto* s : kept) out.push_back(score_category_candidate(*s, context));
  // The sort must come before the cut, or good matches late in Twitch's order would be lost. Equal
  // scores keep that order.
  std::stable_sort(out.begin(), out.end(), [](const RaidCandidate& a, const RaidCandidate& b) { return a.score > b.score; });
  // Excluded channels are dropped later, in the merge, so fewer than 20 of these may reach the
  // final list.
  if (out.size() > kCategoryMerged) out.resize(kCategoryMerged);
  raid_log()->info("[Raid] Found {} category streams with tag/language matching", out.size());
  co_return out;
}

}  // namespace

RaidCandidate score_followed_candidate(const TwitchFollowedStream& stream, const RaidHistory& history,
                                       const ProfileImageMap& images) {
  RaidCandidate c = base_candidate(stream, history, images);
  // A channel that never raided you and was never raided gets 50 + 30 = 80; one that raided you
  // once and was raided before gets 50 + 20 = 70.
  simple_score(c, "followed", 50, 20, 30);
  return c;
}

RaidCandidate score_follower_candidate(const TwitchStreamData& stream, const RaidHistory& history,
                                       const ProfileImageMap& images) {
  RaidCandidate c = base_candidate(stream, history, images);
  // A follower who raided you twice and was never raided gets 60 + 2 x 25 + 35 = 145.
  simple_score(c, "follower", 60, 25, 35);
  return c;
}

RaidCandidate score_category_candidate(const TwitchStreamData& stream, const CategoryContext& ctx) {
  RaidCandidate c = base_candidate(stream, ctx.history, ctx.images);
  c.reason = "same_category";
  const auto& p = ctx.prefs;

  const u32 v = stream.viewer_count, t = ctx.own_viewers;
  // The smaller count is taken from the larger, because the unsigned difference would otherwise
  // wrap.
  const float diff = static_cast<float>(v > t ? v - t : t - v);
  // At least 1 in the divisor avoids dividing by zero when the own stream has no viewers. The cap
  // at 1 keeps closeness from going negative, which could not be converted to an unsigned number.
  const float ratio = std::min(diff / static_cast<float>(std::max<u32>(t, 1)), 1.0f);
  // With 100 own viewers, a stream with 150 has ratio 0.5 and gets 12.5, cut to 12. The same count
  // gets 25, and 200 or more gets 0.
  const u32 closeness = static_cast<u32>((1.0f - ratio) * 25.0f);

  u32 shared = 0;
  // A set, so a tag repeated on the stream counts once. Shared tags must match exactly, case
  // included, unlike the patterns below.
  const std::unordered_set<std::string> distinct(stream.tags.begin(), stream.tags.end());
  for (const auto& tag : distinct)
    if (ctx.own_tags.contains(tag)) ++shared;

  const auto tags = lowered(stream.tags);
  const std::string title = text::to_lower(stream.title);
  const u32 excluded_tags = tag_hits(tags, lowered(p.excluded_tag_patterns));
  const u32 included_tags = tag_hits(tags, lowered(p.included_tag_patterns));
  const u32 title_include = title_hits(title, lowered(p.title_include_patterns));
  const u32 title_exclude = title_hits(title, lowered(p.title_exclude_patterns));

  // The floor applies at each stage, so a large penalty is not carried on. With closeness 12, two
  // shared tags at weight 10 and two excluded tags at penalty 50, 72 - 100 gives 0, and a later
  // bonus counts from there.
  u32 s1 = sub_floor(add(add(40, closeness), mul(p.tag_weight, shared)), mul(p.exclusion_penalty, excluded_tags));
  u32 s2 = sub_floor(add(add(s1, mul(20, included_tags)), mul(20, title_include)), mul(25, title_exclude));
  // The language, reciprocity and first-raid bonuses come after both floors, so penalties cannot
  // eat into them.
  if (!ctx.own_language.empty() && ctx.own_language == stream.language) s2 = add(s2, p.language_bonus);
  c.score = add(s2, mul(p.reciprocity_weight, c.raided_you_count));
  if (!c.last_raided_at) c.score = add(c.score, 25);
  return c;
}

// The sources are asked one after another, and a failing one only leaves its channels out. Apart
// from the sign-in check at the start, nothing here ends the search with an error.
Task<std::vector<RaidCandidate>> find_raid_candidates(AppState& state) {
  auto access = twitch::helix_access(state, "Not authenticated");
  if (!access) co_return std::unexpected(access.error());
  const RaidHistory history = get_raid_history();
  const RaidPreferences preferences = get_raid_preferences();
  const RaidMatchingPreferences prefs = get_matching_preferences();
  const Ids excluded = ids_of(preferences.excluded);
  const Ids starred = ids_of(preferences.starred);
  Ids seen;
  std::vector<RaidCandidate> list;

  // Each source in order: excluded channels never enter; a channel already
  // listed changes its first entry through `again`; a new one gets `weight`.
  const auto merge = [&](std::vector<RaidCandidate> source, std::uint32_t weight, auto again) {
    for (auto& c : source) {
      if (excluded.contains(c.user_id)) continue;
      if (!seen.insert(c.user_id).second) {
        // The lookup cannot come back null: an id enters `seen` only together with the push_back
        // below.
        again(*find_entry(list, c.user_id));
        continue;
      }
      c.score = add(c.score, weight);
      list.push_back(std::move(c));
    }
  };

  // The order of the sources matters, because a channel keeps the score and reason of the first
  // one that lists it.
  auto followed_task = fetch_followed_streams(state);
  auto followed = co_await std::move(followed_task);
  if (followed) merge(std::move(*followed), prefs.followed_weight, [](RaidCandidate&) {});

  auto followers_task = follower_candidates(*access, history);
  auto followers = co_await std::move(followers_task);
  // A follower who is also followed keeps the followed score and gains follower_weight; the score
  // worked out for it as a follower is dropped.
  merge(std::move(followers), prefs.follower_weight, [&](RaidCandidate& first) {
    first.score = add(first.score, prefs.follower_weight);
    first.reason = "mutual";
  });

  auto category_task = category_candidates(*access, history);
  auto category = co_await std::move(category_task);
  // The weight is 0 because the matching preferences already went into these scores. A channel
  // listed before gains 20 and keeps its reason.
  merge(std::move(category), 0, [](RaidCandidate& first) { first.score = add(first.score, 20); });

  // Runs after all merges so that "starred" replaces any earlier reason. It only lifts channels
  // already found; a starred channel that no source returned is not added.
  for (auto& c : list) {
    if (!starred.contains(c.user_id)) continue;
    c.score = add(c.score, 100);
    c.reason = "starred";
  }
  // Equal scores keep the order of the sources: followed channels, then followers, then the
  // category.
  std::stable_sort(list.begin(), list.end(), [](const RaidCandidate& a, const RaidCandidate& b) { return a.score > b.score; });
  if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
  // The first number is counted after the cut; the other two are the sizes of the stored lists,
  // not how many candidates were dropped or lifted.
  raid_log()->info("[Raid] Found {} total raid candidates ({} excluded, {} starred)", list.size(), excluded.size(),
                   starred.size());
  co_return list;
}

// The command's entry point, which passes the list or the error of find_raid_candidates on
// unchanged.
Task<std::vector<RaidCandidate>> get_raid_candidates(AppState& state) {
  auto task = find_raid_candidates(state);
  co_return co_await std::move(task);
}

}  // namespace corvane::raid
