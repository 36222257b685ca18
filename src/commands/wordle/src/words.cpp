/*
 * Turns the compiled-in word text into the list targets are drawn from and the set guesses are
 * looked up in, and decides whether a text is profane. Both word structures come from
 * parse_word_text, so they hold the same lower-case words. The profanity check does not depend on
 * them and compares a text with whole words and fragments.
 */
#include "commands/wordle/words.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "text/unicode.hpp"
#include "word_text.hpp"

namespace corvane::wordle {

// The length comes from sizeof, so kWordText must stay an array, and every byte of it counts as
// word text.
std::string_view word_text() { return {kWordText, sizeof kWordText}; }

// Splits at line feeds and drops a carriage return before one. The text "Crane", CR LF, CR LF,
// "slate" gives crane and slate: the blank line is skipped and the last line needs no ending.
std::vector<std::string> parse_word_text(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    words.push_back(text::to_lower(text::trim(line)));
  }
  return words;
}

// Keeps the order and any duplicates of the text, so a word listed twice would be drawn twice as
// often.
const std::vector<std::string>& WORD_LIST() {
  // Never destroyed: the next game's task outlives static destructors.
  static const auto& list = *new std::vector<std::string>(parse_word_text(word_text()));
  return list;
}

const std::unordered_set<std::string>& VALID_WORDS() {
  static const std::unordered_set<std::string> set = [] {
    // Parses the text again, so the strings can be moved into the set without emptying WORD_LIST.
    auto words = parse_word_text(word_text());
    return std::unordered_set<std::string>(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  }();
  return set;
}

const ProfanityLists& builtin_profanity_lists() {
  // Entries must be lower case, because they are compared with lower-cased text.
  static const ProfanityLists lists{
      {"bitch", "whore", "pussy", "prick", "skank", "boobs", "titty", "horny", "dildo", "bimbo",
       "sluts", "twats", "wanks", "cunts", "shits", "fucks", "pissy", "spunk", "turds", "nazis",
       "porno", "semen", "boner", "queef", "rapey", "dicks", "cocks", "bolox"},
      {"fuck", "fukk", "fcuk", "phuk", "fvck", "fuuk", "shit", "shyt", "shiz", "cunt", "kunt", "dick",
       "dikk", "dyck", "cock", "kokk", "cokk", "piss", "pyss", "twat", "twot", "wank", "wnkr", "slut",
       "whor", "tits", "titt", "tity", "boob", "porn", "jizz", "jism", "jizm", "anus", "arse", "turd",
       "milf", "dilf", "pube", "puss", "dild", "bich", "btch", "thot", "smeg", "muff", "nazi", "bitc",
       "biat", "skan", "spnk", "cumm", "kock", "knob", "bolx", "fuk", "fck", "kkk"}};
  return lists;
}

// Tests the text both as typed in lower case and with look-alike characters replaced. B1MB0
// becomes b1mb0, then bimbo, and matches a whole word.
bool check_profanity(std::string_view text, const ProfanityLists& lists) {
  const std::string lower = text::to_lower(text);
  std::string normalised = lower;
  static constexpr std::array<std::pair<char, char>, 11> kLookAlikes{{{'0', 'o'},
                                                                      {'1', 'i'},
                                                                      {'3', 'e'},
                                                                      {'4', 'a'},
                                                                      {'5', 's'},
                                                                      {'7', 't'},
                                                                      {'8', 'b'},
                                                                      {'@', 'a'},
                                                                      {'$', 's'},
                                                                      {'!', 'i'},
                                                                      {'+', 't'}}};
  // No replacement letter is itself a look-alike, so the order of the pairs does not matter.
  for (const auto& [from, to] : kLookAlikes) std::replace(normalised.begin(), normalised.end(), from, to);
  const auto& whole = lists.whole_words;
  if (std::find(whole.begin(), whole.end(), lower) != whole.end()) return true;
  if (std::find(whole.begin(), whole.end(), normalised) != whole.end()) return true;
  // A fragment matches at any place in the text, so adding one also refuses longer words that
  // contain it, as knob does doorknob.
  for (const auto& fragment : lists.fragments)
    if (normalised.find(fragment) != std::string::npos || lower.find(fragment) != std::string::npos) return true;
  return false;
}

bool check_profanity(std::string_view text) { return check_profanity(text, builtin_profanity_lists()); }

}  // namespace corvane::wordle
