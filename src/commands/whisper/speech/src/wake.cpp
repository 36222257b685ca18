/*
 * Picks an action from a spoken transcript. command_after_wake_phrase cuts a leading wake word,
 * and match_voice_command scores what follows against the triggers of the enabled commands. The
 * matcher lowers the triggers but not the command, so it relies on text that is already lower
 * case, as command_after_wake_phrase returns it. parse_brightness stands apart and reads a number
 * from 0 to 255.
 */
#include <fmt/format.h>

#include <set>

#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

// The words of a text, split at runs of White_Space.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < s.size()) {
    // One UTF-8 sequence at a time, so a multi-byte space splits too.
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    // A sequence cut short at the end of the text is clamped, so the step below lands exactly on
    // the end.
    len = std::min(len, s.size() - i);
    const std::string_view piece = s.substr(i, len);
    // Further spaces in a run find `word` already emptied by the exchange, so no empty words are
    // stored.
    if (text::trim(piece).empty()) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += piece;
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string joined(const std::vector<std::string>& words, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += with;
    out += words[i];
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is two bytes and counts
// once.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string normalise_words(std::string_view s) { return joined(words_of(s), " "); }

std::optional<WakeCommand> command_after_wake_phrase(std::string_view transcript, std::string_view wake_word) {
  const std::string lowered = text::to_lower(transcript);
  const std::string wake = text::to_lower(wake_word);
  if (!lowered.starts_with(wake)) return std::nullopt;
  const std::string_view rest = std::string_view(lowered).substr(wake.size());
  std::string command;
  for (char c : rest)
    if (std::string_view("!,.:;?").find(c) == std::string_view::npos) command += c;
  // With the wake word "hey", "Hey, open mail." gives "open mail" without punctuation and ", open
  // mail." with it.
  return WakeCommand{std::string(text::trim(command)), std::string(text::trim(rest))};
}

std::optional<VoiceMatch> match_voice_command(std::string_view command, const std::vector<VoiceCommand>& commands) {
  const std::string c = normalise_words(command);
  // Without spaces, "note pad" can still match the trigger "notepad".
  const std::string cs = joined(words_of(c), "");
  const auto c_words = words_of(c);
  const std::set<std::string> wc(c_words.begin(), c_words.end());
  std::optional<VoiceMatch> best;
  float best_score = 0.0f;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i].enabled) continue;
    const std::string t = normalise_words(text::to_lower(commands[i].trigger));
    // A blank trigger would match every command.
    if (t.empty()) continue;
    const std::string ts = joined(words_of(t), "");
    // A short fragment ("a", "the") lies inside most triggers: the trigger
    // may hold the command only when the command is at least half of it.
    const bool long_enough = 2 * code_points(cs) >= code_points(ts);
    if (c == t || c.find(t) != std::string::npos || (long_enough && t.find(c) != std::string::npos)) {
      logger()->info("[Whisper] Exact match found: '{}' -> '{}'", c, t);
      best = VoiceMatch{i, 1.0f};
      // The first command to match this way wins in list order, and replaces a weaker match found
      // earlier.
      break;
    }
    const auto t_words = words_of(t);
    const std::set<std::string> wt(t_words.begin(), t_words.end());
    std::size_t common = 0;
    for (const auto& w : wt) common += wc.contains(w);
    // The share of the trigger's distinct words heard: "turn the light off please" has 3 of the 4
    // in "turn on the light", so 0.75 passes the 0.7 limit below.
    const float similarity = static_cast<float>(common) / static_cast<float>(std::max<std::size_t>(wt.size(), 1));
    const bool spaceless = cs.find(ts) != std::string::npos || (long_enough && ts.find(cs) != std::string::npos);
    logger()->info("[Whisper] Comparing '{}' vs '{}': similarity={:.2f}, phonetic_match={}", c, t, similarity,
                   spaceless);
    // A spaceless match scores a fixed 0.9. Only a later command with a higher word score, or an
    // exact match, replaces it; on a tie the earlier command stays.
    if (spaceless) {
      if (best_score < 0.9f) {
        best_score = 0.9f;
        best = VoiceMatch{i, 0.9f};
      }
    } else if (similarity >= 0.7f && similarity > best_score) {
      best_score = similarity;
      best = VoiceMatch{i, similarity};
    }
  }
  if (best)
    logger()->info("[Whisper] Matched voice command (score: {:.2f}): '{}' -> action: {}", best->score,
                   commands[best->index].trigger, commands[best->index].action_type);
  return best;
}

std::optional<std::uint8_t> parse_brightness(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
    // Checked after each digit, so n is at most 255 * 10 + 9 = 2559 and cannot overflow however
    // long the input is.
    if (n > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(n);
}

}  // namespace corvane::whisper
