#pragma once
// Unicode text helpers on ICU, for every feature that compares what people
// type or say (wake phrases, hotkeys, chat matching, word games, raid tags).
// Texts are UTF-8; invalid bytes are kept as U+FFFD by the case mappings.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::text {

// The full Unicode case mappings (root locale): "İ" becomes "i̇", "ß" upper "SS".
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// True for a letter or a digit in the Unicode sense (Alphabetic, or a
// numeric general category Nd, Nl, No).
bool is_alphanumeric(char32_t code_point);

// True for a letter or a number: general category L or N, as \p{L} and \p{N}
// in a pattern of the interface.
bool is_letter_or_number(char32_t code_point);

// True for a C0 or C1 control, U+007F, the line and paragraph separators, or a
// bidirectional embedding, override, isolate or mark: what turns or breaks a
// line without being seen.
bool is_hidden_control(char32_t code_point);

// True for a code point with the Default_Ignorable_Code_Point property: what a
// renderer draws nothing for when it has no glyph (zero-width spaces, joiners,
// the Hangul fillers, variation selectors, tags).
bool is_default_ignorable(char32_t code_point);

// True for a combining mark (general category M: Mn, Mc, Me).
bool is_mark(char32_t code_point);

// The tags (U+E0020 to U+E007F) that spell a region after the black flag,
// as Scotland's flag does: at most six letters and digits, then the cancel tag.
inline constexpr char32_t black_flag = 0x1F3F4, cancel_tag = 0xE007F;
inline constexpr std::size_t most_region_tags = 6;
bool is_tag(char32_t code_point);
bool is_region_tag(char32_t code_point);
// The byte length of such a run of tags at the start of `utf8` (the text after
// a black flag), or 0 when it does not start with one.
std::size_t region_flag_tags(std::string_view utf8);

// The most code points `counted` takes within one grapheme of the text.
std::size_t most_in_one_grapheme(std::string_view utf8, bool (*counted)(char32_t));

// The characters as a person counts them (extended grapheme clusters): an
// emoji with its skin tone, a family or "é" written as e and its accent is one.
std::size_t grapheme_count(std::string_view utf8);

// The byte length of the leading code points that `accept` takes; an invalid
// sequence ends it.
std::size_t leading_span(std::string_view utf8, bool (*accept)(char32_t));

// Leading and trailing White_Space removed (NBSP, em space, ideographic space included).
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Leading and trailing code points that `drop` takes removed.
std::string_view trim(std::string_view utf8, bool (*drop)(char32_t));

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The text without C0 and C1 control characters and U+007F. The line and tab
// controls become a space, so the words on either side stay apart; invalid
// bytes become U+FFFD, as in valid_utf8.
std::string without_control_characters(std::string_view utf8);

// The text without invisible format characters (general category Cf): the
// bidirectional embeddings, overrides and isolates, zero-width spaces and
// joiners, soft hyphens. Outside text repeated in our own words must not turn
// or hide the rest of the line. Invalid bytes become U+FFFD, as in valid_utf8.
std::string without_format_characters(std::string_view utf8);

// The same, except the joiners and tags that join pictographs into one emoji
// (a family, a rainbow flag, a region's flag such as Scotland's): inside such
// a sequence they neither turn nor hide text.
std::string without_format_characters_outside_emoji(std::string_view utf8);

// Outside text made safe to print on one line of a terminal or a log: control
// and format characters, the line and paragraph separators and backslashes
// come out as escapes ("\n", "\x1b", "\u202e", "\u2028", "\\"), and so do
// the bytes of an invalid sequence ("\xff"), so such text can neither start a
// line of its own, move the cursor, nor turn the rest of the line.
std::string escaped(std::string_view utf8);

// When `text` begins, case-insensitively, with `lowered_prefix` (a text
// already through to_lower), the byte length of that beginning in `text`.
// Code points are lower-cased one by one, so the cut never splits one.
std::optional<std::size_t> lowered_prefix_length(std::string_view text, std::string_view lowered_prefix);

// The first `count` code points (all of the text when it holds fewer).
std::string_view first_code_points(std::string_view utf8, std::size_t count);

}  // namespace corvane::text
