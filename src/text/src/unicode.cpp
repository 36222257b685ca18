/*
 * Classifies, measures, trims and rewrites UTF-8 text by two routes. Case mapping and grapheme
 * work convert the whole text to ICU's UTF-16 string, while the other loops decode in place with
 * ICU's U8 macros over 32-bit byte offsets. There a negative code point means an invalid sequence,
 * and each loop decides whether that stops it, becomes U+FFFD or is escaped. The trims and
 * first_code_points return views into the caller's bytes, which must outlive them. The four
 * filters share one loop, rebuilt, and differ only in the Drop they pass.
 */
#include "text/unicode.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvane::text {
namespace {

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  auto u = from_utf8(utf8);
  // The root locale keeps the result independent of the machine's language: "I" becomes "i" even
  // on a Turkish system.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string to_upper(std::string_view utf8) {
  auto u = from_utf8(utf8);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

bool is_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  // Alphabetic is wider than category L: it also takes circled letters such as U+24B6, which
  // is_letter_or_number refuses.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t leading_span(std::string_view s, bool (*accept)(char32_t)) {
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    // Decoding moves a copy, so a refused code point or invalid sequence stays outside the
    // returned length.
    std::int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, n, c);
    if (c < 0 || !accept(static_cast<char32_t>(c))) break;
    i = next;
  }
  return static_cast<std::size_t>(i);
}

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_letter_or_number(char32_t code_point) {
  // The mask has one bit set, for the code point's own category, so a single AND tests a whole
  // group of categories.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(code_point));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Narrower than the format category: the zero-width space U+200B is not matched here, though
// is_default_ignorable takes it.
bool is_hidden_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_default_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool is_region_tag(char32_t c) { return (c >= 0xE0030 && c <= 0xE0039) || (c >= 0xE0061 && c <= 0xE007A); }

std::size_t region_flag_tags(std::string_view s) {
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  // Up to seven rounds: six region tags and the cancel tag. Scotland's flag has five tags and the
  // cancel tag, so 6 * 4 = 24 bytes. A seventh region tag uses up the last round and gives 0, as
  // does a cancel tag with nothing before it.
  for (std::size_t count = 0; count <= most_region_tags && i < n; ++count) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c == static_cast<UChar32>(cancel_tag)) return count > 0 ? static_cast<std::size_t>(i) : 0;
    if (c < 0 || !is_region_tag(static_cast<char32_t>(c))) return 0;
  }
  return 0;
}

std::size_t most_in_one_grapheme(std::string_view s, bool (*counted)(char32_t)) {
  const auto text = from_utf8(s);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the whole text counts as one grapheme, so the result can come out too
  // high but not too low.
  const bool by_grapheme = !U_FAILURE(status) && it;
  if (by_grapheme) it->setText(text);
  std::size_t most = 0;
  std::int32_t start = 0;
  while (start < text.length()) {
    std::int32_t end = by_grapheme ? it->following(start) : text.length();
    // Forces `end` past `start`, so the outer loop moves on whatever the iterator answers.
    if (end == icu::BreakIterator::DONE || end <= start) end = text.length();
    std::size_t here = 0;
    // Offsets are UTF-16 units; moveIndex32 steps over a surrogate pair as one code point, so an
    // emoji is tested once.
    for (std::int32_t i = start; i < end; i = text.moveIndex32(i, 1))
      if (counted(static_cast<char32_t>(text.char32At(i)))) ++here;
    most = std::max(most, here);
    start = end;
  }
  return most;
}

std::size_t grapheme_count(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // Without an iterator, code points stand in for graphemes, so "e" with a separate accent counts
  // as two.
  if (U_FAILURE(status) || !it) return static_cast<std::size_t>(text.countChar32());
  it->setText(text);
  std::size_t count = 0;
  // The iterator starts at boundary 0 and next() gives the end of each cluster, so the calls
  // before DONE equal the clusters; an empty text gives 0.
  for (auto at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++count;
  return count;
}

namespace {

std::string_view trim_start_if(std::string_view s, bool (*drop)(char32_t)) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s.data(), next, n, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    i = next;
  }
  return s.substr(static_cast<std::size_t>(i));
}

std::string_view trim_end_if(std::string_view s, bool (*drop)(char32_t)) {
  auto end = static_cast<std::int32_t>(s.size());
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    // Steps back over one whole code point, so the cut at `prev` cannot fall inside a multi-byte
    // character.
    U8_PREV(s.data(), 0, prev, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

}  // namespace

std::string_view trim_start(std::string_view s) { return trim_start_if(s, is_white_space); }
std::string_view trim_end(std::string_view s) { return trim_end_if(s, is_white_space); }
std::string_view trim(std::string_view s, bool (*drop)(char32_t)) { return trim_end_if(trim_start_if(s, drop), drop); }
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {

enum class Drop { nothing, controls, format, format_outside_emoji };

// The sign test lets callers pass the -1 of an invalid sequence or of the text's end.
bool is_pictograph(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

constexpr UChar32 kZeroWidthJoiner = 0x200D;

// The code point at byte `i`, or -1 at the end or an invalid sequence.
UChar32 code_point_at(std::string_view s, std::int32_t i) {
  const auto n = static_cast<std::int32_t>(s.size());
  if (i >= n) return -1;
  UChar32 c;
  // `i` is a parameter copy, so looking ahead leaves the caller's position alone.
  U8_NEXT(s.data(), i, n, c);
  return c;
}

// The text code point by code point, invalid sequences as U+FFFD; control
// characters (line and tab controls become a space) or format characters go.
std::string rebuilt(std::string_view s, Drop drop) {
  const bool drop_controls = drop == Drop::controls;
  const bool drop_format = drop == Drop::format || drop == Drop::format_outside_emoji;
  std::string out;
  out.reserve(s.size());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  // Inside an emoji: after a pictograph, its presentation selector or skin tone.
  bool in_emoji = false;
  int flag_tags = 0;  // the tags still to come of a region's flag
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Every tag is four bytes long.
    if (c == static_cast<UChar32>(black_flag) && drop == Drop::format_outside_emoji)
      flag_tags = static_cast<int>(region_flag_tags(s.substr(static_cast<std::size_t>(i))) / 4);
    // The count drops only when a tag is met while some are still due, because && stops at the
    // first false operand. Scotland's flag sets it to 24 / 4 = 6, and its six tags bring it back
    // to 0. A malformed run sets 0, so its tags are dropped as format characters.
    const bool flag_tag = c >= 0 && is_tag(static_cast<char32_t>(c)) && flag_tags > 0 && flag_tags--;
    // `i` is already past the joiner here, so the look-ahead sees what follows it. A joiner stays
    // only between an emoji and a pictograph; between two letters it goes.
    const bool emoji_join = drop == Drop::format_outside_emoji &&
                            ((in_emoji && c == kZeroWidthJoiner && is_pictograph(code_point_at(s, i))) || flag_tag);
    // The order matters: -1 would also pass the `c < 0x20` test, and the line and tab controls
    // must become spaces before the general control test drops them.
    if (c < 0) out += "\xEF\xBF\xBD";
    else if (drop_controls && ((c >= 0x09 && c <= 0x0D) || c == 0x85)) out += ' ';
    else if (drop_controls && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) continue;
    else if (drop_format && !emoji_join && u_charType(c) == U_FORMAT_CHAR) continue;
    else out.append(s.data() + start, static_cast<std::size_t>(i - start));
    // Dropped characters skip this line through `continue`, so the state follows what was written
    // to `out`. In the rainbow flag, the white flag sets it, U+FE0F keeps it, and so the joiner
    // before the rainbow survives.
    in_emoji = is_pictograph(c) || (in_emoji && (c == 0xFE0F || flag_tag || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)));
  }
  return out;
}

}  // namespace

std::string valid_utf8(std::string_view s) { return rebuilt(s, Drop::nothing); }

std::string without_control_characters(std::string_view s) { return rebuilt(s, Drop::controls); }

std::string without_format_characters(std::string_view s) { return rebuilt(s, Drop::format); }

std::string without_format_characters_outside_emoji(std::string_view s) { return rebuilt(s, Drop::format_outside_emoji); }

namespace {

// A backslash, `kind` and `digits` hex digits of the value.
void append_escape(std::string& out, char kind, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  // Takes four bits at a time from the highest digit down: 0x202e with four digits shifts by 12,
  // 8, 4 and 0, giving "202e". Leading zeros are kept, so the width is fixed.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) {
      // One invalid sequence can span several bytes, and each gets its own escape.
      for (std::int32_t b = start; b < i; ++b) append_escape(out, 'x', static_cast<unsigned char>(s[b]), 2);
    } else if (c == '\\') {
      // Doubling keeps a typed backslash and "n" distinct from the escape of a real line feed.
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, 'x', static_cast<std::uint32_t>(c), 2);
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || u_charType(c) == U_FORMAT_CHAR) {
      if (c > 0xFFFF) append_escape(out, 'U', static_cast<std::uint32_t>(c), 8);
      else append_escape(out, 'u', static_cast<std::uint32_t>(c), 4);
    } else {
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::optional<std::size_t> lowered_prefix_length(std::string_view s, std::string_view prefix) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  std::size_t matched = 0;
  // `matched` counts bytes of the prefix and `i` bytes of the text, which can differ: "İ" has two
  // bytes but lower-cases to three, so a match on it returns 2. An empty prefix matches with
  // length 0.
  while (matched < prefix.size()) {
    if (i >= n) return std::nullopt;
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    const std::string lowered =
        c < 0 ? std::string("\xEF\xBF\xBD") : to_lower(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    // A code point must match with its whole lower-case form, so the prefix "i" does not match
    // "İ". Near the end substr returns a shorter piece, which then compares unequal.
    if (prefix.substr(matched, lowered.size()) != lowered) return std::nullopt;
    matched += lowered.size();
  }
  return static_cast<std::size_t>(i);
}

std::string_view first_code_points(std::string_view s, std::size_t count) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  // An invalid sequence is stepped over as one unit and uses up one of `count`.
  for (std::size_t k = 0; k < count && i < n; ++k) U8_FWD_1(s.data(), i, n);
  return s.substr(0, static_cast<std::size_t>(i));
}

}  // namespace corvane::text
