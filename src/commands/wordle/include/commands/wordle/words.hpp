#pragma once
// The word game's data, compiled into the program: the word list targets are
// drawn from, the set that decides whether a guess is a word, and the check
// that keeps offensive words out of chat guesses.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::wordle {

// Built once, on first use, on any thread; read-only afterwards.
const std::vector<std::string>& WORD_LIST();
const std::unordered_set<std::string>& VALID_WORDS();

// The compiled-in word text (lower-case words, one per CR LF ended line).
std::string_view word_text();
// The parse both structures use: lines, empty ones skipped, trimmed, lower-cased.
std::vector<std::string> parse_word_text(std::string_view text);

struct ProfanityLists {
  std::vector<std::string> whole_words;  // compared for equality
  std::vector<std::string> fragments;    // searched for anywhere
};
const ProfanityLists& builtin_profanity_lists();

// True when the text counts as profane, by the built-in lists or by `lists`.
bool check_profanity(std::string_view text);
bool check_profanity(std::string_view text, const ProfanityLists& lists);

}  // namespace corvane::wordle
