// The channel-point routes: rewards and their redemptions, kept as the real
// service keeps them, with the members of its replies the product never reads.
#include <algorithm>
#include <cstdio>

#include "fakes/twitch_helix.hpp"
#include "query.hpp"

namespace corvane::fakes {
namespace {

using nlohmann::json;

std::pair<int, std::string> reply(int status, const json& body) { return {status, body.dump()}; }

// The status goes into the body as well as the returned pair, so the two cannot differ.
std::pair<int, std::string> failure(int status, const char* error, std::string message) {
  return reply(status, {{"error", error}, {"status", status}, {"message", std::move(message)}});
}

// "…:SS" then the fraction padded to nine digits: times compare as texts.
std::string sort_key(const std::string& at) {
  // The first 19 characters reach to the seconds. "2024-01-01T00:00:00.5Z" becomes
  // "2024-01-01T00:00:00500000000"; compared raw, it would sort before "2024-01-01T00:00:00Z",
  // because "." is less than "Z".
  std::string key = at.substr(0, std::min<std::size_t>(at.size(), 19));
  std::string fraction;
  if (at.size() > 20 && at[19] == '.')
    for (std::size_t i = 20; i < at.size() && std::isdigit(static_cast<unsigned char>(at[i])); ++i) fraction += at[i];
  // Pads short fractions with zeros and cuts long ones, so ".5" and ".50" give equal keys.
  fraction.resize(9, '0');
  return key + fraction;
}

// The members a caller may set, shared by creation and PATCH. Anything else in a body, such as
// "id" or "is_paused", is ignored.
const char* const kRewardFields[] = {"title", "cost", "prompt", "is_enabled", "background_color",
                                     "is_user_input_required", "should_redemptions_skip_request_queue"};

// Starts from a full set of defaults and lays the given settings over it, so a reward has every
// member however little was passed.
json new_reward(const std::string& id, const json& settings) {
  json reward = {{"broadcaster_id", "1"}, {"broadcaster_login", "amy"}, {"broadcaster_name", "Amy"}, {"id", id},
                 {"title", ""}, {"prompt", nullptr}, {"cost", 1}, {"image", nullptr},
                 {"default_image", {{"url_1x", "https://example.invalid/1.png"}, {"url_2x", "https://example.invalid/2.png"},
                                    {"url_4x", "https://example.invalid/4.png"}}},
                 {"background_color", "#9146FF"}, {"is_enabled", true}, {"is_user_input_required", false},
                 {"max_per_stream_setting", {{"is_enabled", false}, {"max_per_stream", 0}}},
                 {"max_per_user_per_stream_setting", {{"is_enabled", false}, {"max_per_user_per_stream", 0}}},
                 {"global_cooldown_setting", {{"is_enabled", false}, {"global_cooldown_seconds", 0}}},
                 {"is_paused", false}, {"is_in_stock", true}, {"should_redemptions_skip_request_queue", false},
                 {"redemptions_redeemed_current_stream", nullptr}, {"cooldown_expires_at", nullptr}};
  for (const char* key : kRewardFields)
    if (settings.contains(key)) reward[key] = settings[key];
  return reward;
}

}  // namespace

std::string TwitchHelix::helix_time(std::chrono::system_clock::time_point at, int fraction_digits) {
  using namespace std::chrono;
  // Working in nanoseconds makes the fraction nine digits wide whatever the clock's own
  // resolution.
  auto ns = time_point_cast<nanoseconds>(at);
  // floor rounds towards the past, so a time before 1970 still falls on its own day with a time of
  // day that is not negative.
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{ns - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(tod.hours().count()), static_cast<long>(tod.minutes().count()),
                static_cast<long>(tod.seconds().count()));
  std::string out = text;
  if (fraction_digits > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(tod.subseconds().count()));
    // Digits are cut, not rounded: 5 ms is "005000000", and three digits of it give ".005".
    // Requests for more than nine digits get nine.
    out += "." + std::string(digits, std::min(fraction_digits, 9));
  }
  return out + "Z";
}

std::string TwitchHelix::add_reward(json settings) {
  std::lock_guard g(mutex_);
  // Rewards and redemptions draw on the same counter: if it stands at 1, a reward followed by a
  // redemption gives "reward-1" and "redemption-2".
  const std::string id = "reward-" + std::to_string(next_id_++);
  rewards_.push_back(new_reward(id, settings));
  return id;
}

std::string TwitchHelix::add_redemption(FakeRedemption redemption) {
  std::lock_guard g(mutex_);
  // A given id is kept as it is and uses up no number. Neither its uniqueness nor the reward's
  // existence is checked here.
  if (redemption.id.empty()) redemption.id = "redemption-" + std::to_string(next_id_++);
  redemptions_.push_back(redemption);
  return redemption.id;
}

json TwitchHelix::rewards() const {
  std::lock_guard g(mutex_);
  return rewards_;
}

std::vector<FakeRedemption> TwitchHelix::redemptions() const {
  std::lock_guard g(mutex_);
  return redemptions_;
}

// The caller must hold mutex_, since this reads and changes rewards_ and redemptions_ without
// locking. The broadcaster check comes first, then the path and the method decide.
std::pair<int, std::string> TwitchHelix::channel_points(const HelixRecord& r, const HelixUser& user) {
  const auto broadcaster = parameter(r.query, "broadcaster_id");
  if (!broadcaster) return failure(400, "Bad Request", "Missing required parameter \"broadcaster_id\"");
  if (*broadcaster != user.id)
    return failure(403, "Forbidden", "The ID in broadcaster_id must match the user ID found in the request's OAuth token.");
  // The iterator found is good only until rewards_ is next changed.
  const auto find_reward = [&](const std::string& id) {
    return std::find_if(rewards_.begin(), rewards_.end(), [&](const json& w) { return w["id"] == id; });
  };
  // The false argument turns off parse exceptions. Malformed text yields a discarded value and an
  // empty body yields null; both fail the is_object() tests below and lead to a 400.
  const json body = r.body.empty() ? json() : json::parse(r.body, nullptr, false);
  const auto id = parameter(r.query, "id");

  if (r.path == "/helix/channel_points/custom_rewards") {
    if (r.method == "GET") {
      json data = json::array();
      // An id that matches nothing gives 200 with an empty list here, unlike PATCH and DELETE,
      // which answer 404.
      for (const auto& w : rewards_)
        if (!id || w["id"] == *id) data.push_back(w);
      return reply(200, {{"data", data}});
    }
    if (r.method == "POST") {
      // The type is tested before get() reads the number. A cost of 0 or 2.5 is refused, and a
      // missing title gets the same message.
      if (!body.is_object() || !body.contains("title") || !body["title"].is_string() || !body.contains("cost") ||
          !body["cost"].is_number_integer() || body["cost"].get<long long>() < 1)
        return failure(400, "Bad Request", "The parameter \"cost\" was malformed: value must be greater than 0");
      rewards_.push_back(new_reward("reward-" + std::to_string(next_id_++), body));
      return reply(200, {{"data", {rewards_.back()}}});
    }
    // GET and POST have returned by now; what follows works on one existing reward.
    if (!id) return failure(400, "Bad Request", "Missing required parameter \"id\"");
    auto reward = find_reward(*id);
    if (reward == rewards_.end()) return failure(404, "Not Found", "Custom Reward Not Found");
    if (r.method == "PATCH") {
      if (!body.is_object()) return failure(400, "Bad Request", "The request body is malformed");
      // Only members present in the body change, so a partial update leaves the rest alone. A sent
      // is_user_input_required is skipped without an error, and the reply shows the stored value.
      for (const char* key : kRewardFields)
        if (body.contains(key) && std::string(key) != "is_user_input_required") (*reward)[key] = body[key];
      return reply(200, {{"data", {*reward}}});
    }
    if (r.method == "DELETE") {
      // The reward's redemptions go with it, so none is left pointing at a removed id. Erasing the
      // reward comes last because it invalidates the iterator.
      std::erase_if(redemptions_, [&](const FakeRedemption& d) { return d.reward_id == *id; });
      rewards_.erase(reward);
      return {204, ""};
    }
  }

  if (r.path == "/helix/channel_points/custom_rewards/redemptions") {
    const auto reward_id = parameter(r.query, "reward_id");
    if (!reward_id) return failure(400, "Bad Request", "Missing required parameter \"reward_id\"");
    auto reward = find_reward(*reward_id);
    if (reward == rewards_.end()) return failure(404, "Not Found", "Custom Reward Not Found");
    // Title, prompt and cost are read from the reward when the reply is built, so older
    // redemptions show later edits.
    const auto redemption_json = [&](const FakeRedemption& d) {
      return json{{"broadcaster_name", user.display_name}, {"broadcaster_login", user.login},
                  {"broadcaster_id", user.id}, {"id", d.id}, {"user_login", d.user_name}, {"user_id", "9" + d.id},
                  {"user_name", d.user_name},
                  {"user_input", d.user_input ? json(*d.user_input) : json(nullptr)},
                  {"status", d.status}, {"redeemed_at", d.redeemed_at},
                  {"reward", {{"id", (*reward)["id"]}, {"title", (*reward)["title"]}, {"prompt", (*reward)["prompt"]},
                              {"cost", (*reward)["cost"]}}}};
    };
    if (r.method == "GET") {
      const auto status = parameter(r.query, "status");
      // The status may be left out only when an id picks the redemption.
      if (!status && !id) return failure(400, "Bad Request", "Missing required parameter \"status\"");
      const bool newest = parameter(r.query, "sort") == "NEWEST";
      std::size_t first = 20;
      // The leading "0" lets stoul accept an empty or non-numeric value: "first=" reads as 0 and
      // is raised to 1, while "200" is lowered to 50.
      if (auto f = parameter(r.query, "first")) first = std::clamp<std::size_t>(std::stoul("0" + *f), 1, 50);
      std::vector<FakeRedemption> listed;
      for (const auto& d : redemptions_)
        if (d.reward_id == *reward_id && (!status || d.status == *status) && (!id || d.id == *id)) listed.push_back(d);
      // The stable sort keeps redemptions with equal times in the order they were added, in both
      // directions.
      std::stable_sort(listed.begin(), listed.end(), [&](const FakeRedemption& a, const FakeRedemption& b) {
        return newest ? sort_key(a.redeemed_at) > sort_key(b.redeemed_at) : sort_key(a.redeemed_at) < sort_key(b.redeemed_at);
      });
      // Cutting after the sort means first=1 with NEWEST returns the latest redemption, not the
      // first one stored.
      if (listed.size() > first) listed.resize(first);
      json data = json::array();
      for (const auto& d : listed) data.push_back(redemption_json(d));
      return reply(200, {{"data", data}, {"pagination", json::object()}});
    }
    if (r.method == "PATCH") {
      if (!id) return failure(400, "Bad Request", "Missing required parameter \"id\"");
      // A status that is not a string compares unequal to both texts and is refused too, so the
      // get() further down always finds a string.
      if (!body.is_object() || !body.contains("status") ||
          (body["status"] != "FULFILLED" && body["status"] != "CANCELED"))
        return failure(400, "Bad Request", "The parameter \"status\" was malformed");
      for (auto& d : redemptions_) {
        if (d.id != *id || d.reward_id != *reward_id) continue;
        // The change is final: once FULFILLED, a request for CANCELED gets this 400.
        if (d.status != "UNFULFILLED")
          return failure(400, "Bad Request", "The redemption is not in the UNFULFILLED state");
        // Stored before the reply is built, so the returned item carries the new status.
        d.status = body["status"].get<std::string>();
        return reply(200, {{"data", {redemption_json(d)}}});
      }
      // Also reached when the id exists but belongs to another reward.
      return failure(404, "Not Found", "No redemptions were found for the given parameters");
    }
  }
  // Known paths with a method not handled above fall through to here, such as DELETE on the
  // redemptions path.
  return failure(404, "Not Found", "no such route");
}

}  // namespace corvane::fakes
