/*
 * Turns the text of a chat poll or prediction command into a Twitch create request, and returns
 * the text to answer with. handle_command splits and checks the text, then create_from_chat loads
 * the settings, applies the limits and sends the request. Both commands share this path, and a
 * constant ChatPollKind supplies the texts, limits and JSON names that differ. Mistakes in the
 * command's wording come back as a successful result holding a hint, while settings, limit and
 * network failures come back as errors.
 */
#include "commands/twitch/chat_polls.hpp"

#include <charconv>

#include "commands/settings/settings.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::twitch {
namespace {

struct ChatPollKind {
  bool poll;
  // Words copied from a usage line; finding one in the arguments means the user sent the template
  // unedited.
  const char* placeholders[3];
  // In seconds. The default applies when the text has no leading number; the minimum is the lower
  // clamp in create_from_chat.
  std::uint32_t default_duration, min_duration;
  std::size_t max_choices;
  const char* usage;
  const char* too_few_parts;
  const char* too_short;
  const char* too_few_choices;
};

const ChatPollKind kPoll{
    true,
    {"[seconds]", "Option1", "Option2"},
    60,
    15,
    5,
    "📊 Poll Usage: !poll [duration] Your question? | Choice 1 | Choice 2 | Choice 3 - Example: !poll 60 "
    "Favorite color? | Red | Blue | Green",
    "📊 Poll needs at least 2 choices! Example: !poll 60 Favorite game? | Minecraft | Fortnite",
    "📊 Poll question is too short! Example: !poll What should we play? | Game 1 | Game 2",
    "📊 Poll needs at least 2 choices!"};
const ChatPollKind kPrediction{
    false,
    {"[seconds]", "Outcome1", "Outcome2"},
    120,
    30,
    10,
    "🎰 Prediction Usage: !predict [duration] Your question? | Outcome 1 | Outcome 2 - Example: "
    "!predict 120 Will I win? | Yes | No",
    "🎰 Prediction needs 2 outcomes! Example: !predict Will I clutch? | Yes | No",
    "🎰 Prediction question is too short! Example: !predict Will I win? | Yes | No",
    "🎰 Prediction needs at least 2 outcomes!"};

// Accepts a string only if all of it is a number that fits 32 bits: "60" and "+60" parse, "60s",
// "-5" and "4294967296" do not. The plus is removed first because from_chars refuses it.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// `kind` is held by reference across the co_await, so it must outlive the task; kPoll and
// kPrediction do.
Task<std::string> create_from_chat(const ChatPollKind& kind, std::string question, std::vector<std::string> choices,
                                   std::uint32_t duration) {
  auto settings = settings::load_settings();
  if (!settings) co_return std::unexpected("Failed to load settings: " + settings.error());
  if (!settings->twitch) co_return std::unexpected(std::string("Twitch not connected"));
  // The ranges in these messages are written out, so they must change together with max_choices.
  if (choices.size() < 2 || choices.size() > kind.max_choices)
    co_return std::unexpected(std::string(kind.poll ? "Poll must have 2-5 choices" : "Prediction must have 2-10 outcomes"));
  // A poll asking for 5 seconds gets 15, and one asking for 4000 gets 1800. The answer below
  // reports the clamped value.
  duration = std::clamp(duration, kind.min_duration, 1800u);
  nlohmann::json titled = nlohmann::json::array();
  for (auto& c : choices) titled.push_back({{"title", c}});
  nlohmann::json body{{"broadcaster_id", settings->twitch->user_id}, {"title", question}};
  body[kind.poll ? "choices" : "outcomes"] = std::move(titled);
  body[kind.poll ? "duration" : "prediction_window"] = duration;
  auto send = helix_send(settings->twitch->access_token,
                         {http::Method::Post, kind.poll ? "/helix/polls" : "/helix/predictions", "", std::move(body)},
                         "Network error: ");
  auto reply = co_await std::move(send);
  if (!reply) co_return std::unexpected(reply.error());
  // A reply with an error status still arrives as a reply, so it is told apart here from a failed
  // send.
  if (!reply->ok()) co_return std::unexpected("Twitch API error: " + (reply->body_readable ? reply->body : std::string()));
  if (kind.poll) {
    log::print_progress("🗳️ Poll created via chat: '" + question + "'");
    co_return "🗳️ Poll started! '" + question + "' - Click the poll widget on the video player to vote! (" +
        std::to_string(duration) + " seconds)";
  }
  log::print_progress("🎰 Prediction created via chat: '" + question + "'");
  co_return "🎰 Prediction started! '" + question +
      "' - Click the prediction widget on the video player to place bets with channel points! (" +
      std::to_string(duration) + " seconds)";
}

Task<std::string> handle_command(const ChatPollKind& kind, std::string args) {
  bool placeholder = args.empty();
  for (const char* p : kind.placeholders) placeholder = placeholder || args.find(p) != std::string::npos;
  if (placeholder) co_return std::string(kind.usage);
  std::vector<std::string> parts;
  // The piece after the last bar is added too, so "Q? | A |" gives three parts, the last one
  // empty.
  for (std::size_t start = 0;;) {
    auto bar = args.find('|', start);
    parts.emplace_back(text::trim(std::string_view(args).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 3) co_return std::string(kind.too_few_parts);
  std::string question = parts[0];
  std::uint32_t duration = kind.default_duration;
  // "60 Favorite color?" becomes duration 60 and question "Favorite color?". Without a number
  // before the first space, the whole part stays the question.
  if (auto space = parts[0].find(' '); space != std::string::npos) {
    if (auto n = parse_u32(std::string_view(parts[0]).substr(0, space))) {
      duration = *n;
      question = std::string(text::trim(std::string_view(parts[0]).substr(space + 1)));
    }
  }
  // Counts bytes, not characters.
  if (question.size() < 3) co_return std::string(kind.too_short);
  std::vector<std::string> choices;
  // Empty parts passed the count above, so the choices are counted again once those are dropped.
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!parts[i].empty()) choices.push_back(parts[i]);
  if (choices.size() < 2) co_return std::string(kind.too_few_choices);
  auto create = create_from_chat(kind, std::move(question), std::move(choices), duration);
  co_return co_await std::move(create);
}

}  // namespace

Task<std::string> handle_poll_command(std::string args) { return handle_command(kPoll, std::move(args)); }
Task<std::string> handle_prediction_command(std::string args) { return handle_command(kPrediction, std::move(args)); }

// Skips the text checks of handle_command; the choice count and the duration clamp still apply.
Task<std::string> create_poll_from_chat(std::string question, std::vector<std::string> choices, std::uint32_t duration) {
  return create_from_chat(kPoll, std::move(question), std::move(choices), duration);
}
Task<std::string> create_prediction_from_chat(std::string question, std::vector<std::string> outcomes,
                                              std::uint32_t window) {
  return create_from_chat(kPrediction, std::move(question), std::move(outcomes), window);
}

}  // namespace corvane::twitch
