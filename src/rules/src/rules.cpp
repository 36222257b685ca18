/*
 * Turns a given value into the one to keep or into a refusal text, by the rule it is read through.
 * Text is trimmed and handed to the read_text overload for the rule's form; numbers are compared
 * with their bounds directly. Reader chains such reads over a record, stopping at the first
 * refusal, or in noting mode logging each one and going on. Whether a changed trigger is already
 * taken is asked in refusal(), so that call belongs after the last read. The same table and
 * character tests are also printed as a TypeScript module.
 */
#include "rules/rules.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "rules/triggers.hpp"
#include "log/log.hpp"
#include "text/unicode.hpp"

namespace corvane::rules {
namespace {

// all() and window_module() walk this array, and its order is the order of the printed entries. A
// rule declared in the header reaches both only when it is listed here too, though read() works
// without that.
constexpr std::array table{
    hook_name,          automation_name,   section_name,         section_subtitle,       timeline_name,
    timer_name,         reward_title,      reward_prompt,        obs_name,               project_name,
    project_description, task_title,     obs_port,          output_dimension,     canvas_dimension,       reward_cost,
    cooldown_seconds,   hook_duration,     hook_minimum,         chess_voting_seconds,   chess_cooldown_seconds,
    follow_minutes,     word_guesses,      winner_points,        stream_minutes,         percent,
    hue,                revert_seconds,    timer_days,           timer_duration_part,    timer_duration,
    watch_trigger,      chess_trigger,     word_trigger,         command_trigger,        colour,
    obs_host,           chat_message,      command_response,     command_description,    font_size,
    wait_milliseconds,  overlay_position,  overlay_size,         queue_size,             fraction,
    voice_pitch,        speech_queue_length, chat_font_size,     chat_max_messages,      chat_message_width,
    bubble_seconds,     bubble_lines,      bubbles_shown,        overlay_projects,       zoom_level,
    follow_speed,       cursor_size,       corner_radius,        song_seconds,           time_of_day,
    voice_phrase,       voice_action,      wake_word,            language_code,          model_name,
    folder_path,        service_id,
};

// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the type a variant holds.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Clang 16, the fuzz build's, deduces no aggregate's arguments by itself.
template <class... F>
overloaded(F...) -> overloaded<F...>;

// True when the accepted run from the start covers the whole text. Empty text therefore passes,
// and callers that need at least one character test for that themselves.
bool all_of(std::string_view text, bool (*accept)(char32_t)) { return text::leading_span(text, accept) == text.size(); }

bool trigger_char(char32_t c) { return c == '_' || c == '-' || text::is_letter_or_number(c); }
bool shown_char(char32_t c) { return !refused_char(c); }

// Refused characters outside the tags of a region's flag.
bool has_refused(std::string_view t) {
  constexpr std::string_view flag = "\U0001F3F4";
  // The literal above is searched for as bytes while region_flag_tags works beside
  // text::black_flag; this stops the build if the two come to differ.
  static_assert(text::black_flag == 0x1F3F4);
  while (true) {
    // Each turn checks the text before the next black flag, then steps over the flag and the tags
    // that belong to it. Tags left over stay in `t` and are refused on the next turn, since
    // refused_char takes the whole tag block. With no flag left, `at` is npos and substr covers
    // all that remains.
    const auto at = t.find(flag);
    if (!all_of(t.substr(0, at), shown_char)) return true;
    if (at == std::string_view::npos) return false;
    t.remove_prefix(at + flag.size());
    t.remove_prefix(text::region_flag_tags(t));
  }
}

bool blank(std::string_view t) { return all_of(t, blank_char); }
bool host_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Thousands set apart by commas, built front to back (g++ 12 warns falsely on an insert).
std::string grouped(std::int64_t n) {
  const auto digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is still to come: 86400000 has 8 digits,
    // so commas fall before index 2 and index 5, giving 86,400,000.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

using text_read = std::expected<std::string, std::string>;

// Blankness is tested first, so a text made only of invisible characters reads as blank even when
// some of them would be refused inside a name. The character count comes before the byte and mark
// limits, so a name that is simply too long is told its length.
text_read read_text(const Name& rule, std::string_view t) {
  if (blank(t)) {
    if (!rule.blank.empty()) return std::unexpected(std::string(rule.blank));
    return std::string();
  }
  if (has_refused(t)) return std::unexpected(std::string(control_error));
  const auto has = text::grapheme_count(t);
  if (has > rule.max) return std::unexpected(name_bound_error(rule.max, has));
  // With a `max` of 40 the byte limit is 40 * 64 = 2560. It catches what the grapheme count
  // cannot: a few characters built from very many code points.
  if (t.size() > rule.max * name_bytes_per_character || text::most_in_one_grapheme(t, text::is_mark) > marks_per_character)
    return std::unexpected(std::string(marks_error));
  return std::string(t);
}

text_read read_text(const Trigger& rule, std::string_view t) {
  // substr(1) on an empty view would throw, hence the 0. The first byte is dropped unseen here;
  // the test below makes sure it was "!".
  const auto word = t.substr(t.empty() ? 0 : 1);
  // The limit counts code points after the "!", so a `max` of 24 allows 25 with it. When the first
  // `max` code points already make up the whole word, it is short enough.
  const bool short_enough = text::first_code_points(word, rule.max).size() == word.size();
  if (!t.starts_with('!') || word.empty() || !short_enough || !all_of(word, trigger_char))
    return std::unexpected(trigger_error(rule.example));
  return std::string(t);
}

text_read read_text(const Colour&, std::string_view t) {
  // Seven bytes is the whole form, so the short "#abc" is refused as well.
  if (t.size() != 7 || t[0] != '#') return std::unexpected(std::string(colour_error));
  std::string kept = "#";
  for (char c : t.substr(1)) {
    if (!hex_digit(c)) return std::unexpected(std::string(colour_error));
    // Lower case gives one spelling per colour: "#F0D9B5" is kept as "#f0d9b5".
    kept += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return kept;
}

// A label of a host name neither begins nor ends with a hyphen ("-5" is no host).
bool hyphen_at_a_label_end(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '-') continue;
    // The two end tests come first, so neither t[i - 1] nor t[i + 1] is read outside the text.
    // "my-pc.local" passes, while "my-.local" is refused for the dot after its hyphen.
    if (i == 0 || i + 1 == t.size() || t[i - 1] == '.' || t[i + 1] == '.') return true;
  }
  return false;
}

text_read read_text(const Host& rule, std::string_view t) {
  // Bytes can stand for characters here because host_char accepts ASCII only. A colon is not among
  // them, so an address with a port or in IPv6 form is refused.
  if (t.empty() || t.size() > rule.max || !all_of(t, host_char) || hyphen_at_a_label_end(t))
    return std::unexpected(std::string(host_error));
  return std::string(t);
}

text_read read_text(const TimeOfDay&, std::string_view t) {
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1; };
  // The length test must stay first: `digit` indexes the text without a check of its own. Hours
  // are compared as a number, so 24:00 is refused; for minutes the tens digit is enough, since any
  // last digit is valid. "9:30" has four bytes and is refused.
  if (t.size() != 5 || t[2] != ':' || digit(0) < 0 || digit(1) < 0 || digit(3) < 0 || digit(4) < 0 ||
      digit(0) * 10 + digit(1) > 23 || digit(3) > 5)
    return std::unexpected(std::string(time_error));
  return std::string(t);
}

// std::visit needs an overload for every form. A number rule has no text reading, so even "42"
// gets the range text; numbers go through the numeric read() overloads.
text_read read_text(const Whole& rule, std::string_view) { return std::unexpected(whole_range_error(rule)); }
text_read read_text(const Decimal& rule, std::string_view) { return std::unexpected(decimal_range_error(rule)); }

// A text for the window's module, in double quotes.
std::string quoted(std::string_view s) {
  // Only quotes and backslashes are escaped, so the texts passed in must each be a single line.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The code points `in` takes as the inside of a pattern's class ("\\u{9}-\\u{d}..."),
// as a TypeScript text cut into lines.
std::string pattern_class(bool (*in)(char32_t)) {
  std::string out = "\"";
  std::size_t line = 0;
  // The doubled backslash is meant for the TypeScript literal, which turns it into the single one
  // the pattern needs.
  auto part = [](char32_t c) { return fmt::format("\\\\u{{{:x}}}", static_cast<std::uint32_t>(c)); };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters, so no range starts at one.
    if (!in(c) || (c >= 0xD800 && c <= 0xDFFF)) continue;
    char32_t last = c;
    while (last < 0x10FFFF && in(last + 1)) ++last;
    auto range = last == c ? part(c) : part(c) + "-" + part(last);
    // Lines are cut between ranges, never inside one. A range takes at most 23 characters, so the
    // first always fits and no empty piece is written.
    if (line + range.size() > 90) {
      out += "\" +\n    \"";
      line = 0;
    }
    out += range;
    line += range.size();
    // Continues after the run just written; the loop's own increment moves past `last`.
    c = last;
  }
  return out + "\"";
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const Rule> all() { return table; }

bool trimmed_char(char32_t c) { return c == 0xFEFF || text::is_white_space(c); }

// The tag block is refused here without exception. The exception for a region's flag needs the
// neighbouring characters, so has_refused makes it, and the window's module carries `flagTags` for
// the same purpose.
bool refused_char(char32_t c) {
  return text::is_hidden_control(c) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool blank_char(char32_t c) {
  return text::is_white_space(c) || text::is_default_ignorable(c) ||
         std::find(fillers.begin(), fillers.end(), c) != fillers.end();
}

// The result is a view into the given text, which must outlive it.
std::string_view trimmed(std::string_view t) { return text::trim(t, trimmed_char); }

std::string name_bound_error(std::size_t max, std::size_t has) {
  return fmt::format("Up to {} characters, this has {}", max, has);
}

std::string whole_range_error(const Whole& range) {
  // Grouping changes only the wording: `reward_cost` shows 2,147,483,647, while `obs_port` shows
  // 65535.
  auto shown = [&](std::int64_t n) { return range.grouped ? grouped(n) : std::to_string(n); };
  return fmt::format("Enter a whole number from {} to {}", shown(range.min), shown(range.max));
}

std::string decimal_range_error(const Decimal& range) {
  return fmt::format("Enter a number from {} to {}", range.min, range.max);
}

std::string trigger_error(std::string_view example) {
  return fmt::format("Enter one word starting with !, such as {}", example);
}

// Trimming happens here alone, so the read_text overloads rely on getting trimmed text, and the
// limits do not count outer spaces.
std::expected<std::string, std::string> read(const Rule& rule, std::string_view given) {
  const auto t = trimmed(given);
  return std::visit([&](const auto& form) { return read_text(form, t); }, rule.form);
}

std::expected<std::int64_t, std::string> read(const Rule& rule, std::int64_t number) {
  const auto* range = std::get_if<Whole>(&rule.form);
  // A rule of another form, Decimal included, gives a refusal naming its key rather than an
  // exception.
  if (!range) return std::unexpected(fmt::format("{} is not a number", rule.key));
  if (number < range->min || number > range->max) return std::unexpected(whole_range_error(*range));
  return number;
}

std::expected<double, std::string> read(const Rule& rule, double number) {
  const auto* range = std::get_if<Decimal>(&rule.form);
  if (!range) return std::unexpected(fmt::format("{} is not a decimal number", rule.key));
  // NaN is within no range: both comparisons below fail for it.
  if (!(number >= range->min && number <= range->max)) return std::unexpected(decimal_range_error(*range));
  return number + 0.0;  // -0 kept as 0, as the window reads it
}

std::expected<float, std::string> read(const Rule& rule, float number) {
  const auto* range = std::get_if<Decimal>(&rule.form);
  if (!range) return std::unexpected(fmt::format("{} is not a decimal number", rule.key));
  // Widening the value instead would make an upper bound of 0.3 refuse 0.3f, which is about
  // 0.30000001.
  if (!(number >= static_cast<float>(range->min) && number <= static_cast<float>(range->max)))
    return std::unexpected(decimal_range_error(*range));
  return number + 0.0f;
}

namespace {

// Kept as it is: the value given is the stored one, or is it once trimmed.
bool unchanged(std::string_view given, const std::string* stored) {
  return stored && (given == *stored || trimmed(given) == *stored);
}

}  // namespace

void say_stored_refusal(std::string_view where, std::string_view refusal) {
  static std::mutex mutex;
  // Keyed by the finished line, so one record can still be named again for a different refusal.
  static auto& said = *new std::set<std::string>;  // never destroyed: a late load may still say one
  // Both carry the file's text: escaped.
  auto line = fmt::format("[Rules] ⚠️ Kept as stored, though its rule refuses it as a change: {}: {}",
                          log::outside_text(where), log::outside_text(refusal));
  {
    // The lock covers only the set; it is released before the logger is called.
    std::lock_guard lock(mutex);
    if (!said.insert(line).second) return;
  }
  log::warn_by_default(log::get(std::string(log::kShellTarget) + "::rules"), line);
}

Reader Reader::noting(std::string where) {
  Reader r;
  r.noting_ = std::move(where);
  return r;
}

// In noting mode `refusal_` stays empty, which is what lets the following reads go on and report
// their own values. Otherwise it is set, and the reads that test it first keep the first refusal
// from being overwritten.
void Reader::refuse(std::string refusal) {
  if (!noting_) {
    refusal_ = std::move(refusal);
    return;
  }
  say_stored_refusal(*noting_, refusal);
}

Reader& Reader::text(std::string& value, const Rule& rule, const std::string* stored) {
  if (refusal_) return *this;
  if (unchanged(value, stored)) {
    // The two may differ by outer white space; taking the stored text back means the record does
    // not change at all.
    value = *stored;
    return *this;
  }
  auto kept = read(rule, value);
  // A refused value is left as given, and noting mode replaces nothing with the trimmed or
  // lower-cased form.
  if (!kept) refuse(std::move(kept.error()));
  else if (!noting_) value = std::move(*kept);
  return *this;
}

Reader& Reader::text(std::optional<std::string>& value, const Rule& rule, const std::optional<std::string>* stored) {
  // A missing stored value, whether the pointer is null or the optional is empty, becomes a null
  // pointer, so a text set for the first time is checked in full.
  return value ? text(*value, rule, stored && *stored ? &**stored : nullptr) : *this;
}

Reader& Reader::trigger(std::string& value, const Rule& rule, std::string_view own, const std::string* stored) {
  // An unchanged trigger goes through text() only to take back its stored form. It is not asked
  // about again, so a clash already in the file cannot block a change elsewhere in the record.
  if (refusal_ || unchanged(value, stored)) return text(value, rule, stored);
  text(value, rule);
  // A stored trigger another source holds too is said by triggers_in_use.
  if (!refusal_ && !noting_) taken_check_.emplace(value, own);
  return *this;
}

// Does the postponed trigger check, and only when no rule has refused anything. Clearing
// `taken_check_` makes a second call return the same answer without asking the other sources
// again. The reference is to a member and lasts as long as the Reader.
const std::optional<std::string>& Reader::refusal() {
  if (!refusal_ && taken_check_) refusal_ = trigger_taken(taken_check_->first, taken_check_->second);
  taken_check_.reset();
  return refusal_;
}

Reader& Reader::lines(std::string& value, const Rule& rule, const std::string* stored) {
  if (refusal_) return *this;
  // Compared exactly, not through unchanged(): this text is kept with its outer spaces, so
  // trimming must not count as equal.
  if (stored && value == *stored) return *this;
  // Read with each line break as one space: the sender joins the lines so.
  std::string joined = value;
  for (auto& c : joined)
    if (c == '\n') c = ' ';
  // Only the refusal is used; the trimmed, joined text is dropped. "hi\nthere" is measured as the
  // 8 characters of "hi there", yet `value` keeps its line break.
  if (auto kept = read(rule, joined); !kept) refuse(std::move(kept.error()));
  return *this;
}

Reader& Reader::lines(std::optional<std::string>& value, const Rule& rule, const std::optional<std::string>* stored) {
  return value ? lines(*value, rule, stored && *stored ? &**stored : nullptr) : *this;
}

bool is_lone_key(std::string_view code) {
  // Two or three characters leave room for two digits at most, so `n` stays below 100. "F13" gives
  // 13 and passes, "F25" is over the limit, and "F01" skips this branch and is not among the named
  // keys.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code[1] != '0') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= lone_function_keys;
  }
  for (auto k : lone_named_keys)
    if (k == code) return true;
  return false;
}

std::string window_module() {
  std::string out =
      "// The back end's rules for kept values, made by tools/field-rules from src/rules: change them\n"
      "// there and run scripts/field-rules. A test fails when this file and the back end differ.\n"
      "import type { FieldRule } from './fieldCheck';\n\n"
      "export const FIELD_TEXTS = {\n";
  // Braces are doubled in the strings that go through fmt::format and single in those appended
  // directly; moving a piece from one kind to the other means changing them.
  out += fmt::format(
      "  colour: {},\n  host: {},\n  control: {},\n  marks: {},\n  triggerTaken: {},\n  time: {},\n}} as const;\n\n",
      quoted(colour_error), quoted(host_error), quoted(control_error), quoted(marks_error), quoted(trigger_taken_text),
      quoted(time_error));
  out += fmt::format("export const NAME_BYTES_PER_CHARACTER = {};\n\n", name_bytes_per_character);
  out += "// How a text is read: the insides of pattern classes, and the tags a region's flag is spelt with.\n";
  out += "export const TEXT_RULES = {\n";
  out += fmt::format("  trim: {},\n", pattern_class(trimmed_char));
  out += fmt::format("  refused: {},\n", pattern_class(refused_char));
  out += fmt::format("  blank: {},\n", pattern_class(blank_char));
  out += fmt::format("  mark: {},\n", pattern_class(text::is_mark));
  // pattern_class returns complete quoted text, so the parts are joined by "+" in the TypeScript:
  // the black flag, a class of region tags with its repeat count, then the cancel tag.
  out += fmt::format("  flagTags: \"\\\\u{{{:x}}}[\" + {} + \"]{{1,{}}}\\\\u{{{:x}}}\",\n",
                     static_cast<std::uint32_t>(text::black_flag), pattern_class(text::is_region_tag),
                     text::most_region_tags, static_cast<std::uint32_t>(text::cancel_tag));
  out += fmt::format("  marksPerCharacter: {},\n}} as const;\n\n", marks_per_character);
  out += "export const FIELD_RULES = {\n";
  for (const auto& rule : table) {
    out += fmt::format("  {}: ", rule.key);
    // A new form in Rule's variant does not compile until it has a lambda here and a read_text
    // overload above.
    out += std::visit(overloaded{
                          [](const Name& n) {
                            // An empty `blank` is left out of the entry. `hook_name` prints as {
                            // kind: "name", max: 40, blank: "Enter a name for the hook" }, while
                            // `timer_name` has only its kind and max.
                            return n.blank.empty() ? fmt::format("{{ kind: \"name\", max: {} }}", n.max)
                                                   : fmt::format("{{ kind: \"name\", max: {}, blank: {} }}", n.max,
                                                                 quoted(n.blank));
                          },
                          [](const Whole& w) {
                            return fmt::format("{{ kind: \"whole\", min: {}, max: {}{} }}", w.min, w.max,
                                               w.grouped ? ", grouped: true" : "");
                          },
                          [](const Decimal& d) {
                            return fmt::format("{{ kind: \"decimal\", min: {}, max: {} }}", d.min, d.max);
                          },
                          [](const TimeOfDay&) { return std::string("{ kind: \"time\" }"); },
                          [](const Trigger& t) {
                            return fmt::format("{{ kind: \"trigger\", example: {}, max: {} }}", quoted(t.example), t.max);
                          },
                          [](const Colour&) { return std::string("{ kind: \"colour\" }"); },
                          [](const Host& h) { return fmt::format("{{ kind: \"host\", max: {} }}", h.max); },
                      },
                      rule.form);
    out += ",\n";
  }
  out += "} as const satisfies Record<string, FieldRule>;\n\n";
  out += fmt::format("export const SHORTCUT_RULE = {{\n  refused: {},\n  loneFunctionKeys: {},\n  loneKeys: [",
                     quoted(shortcut_error), lone_function_keys);
  for (std::size_t i = 0; i < lone_named_keys.size(); ++i) out += (i ? ", " : "") + quoted(lone_named_keys[i]);
  out += "],\n} as const;\n";
  return out;
}

}  // namespace corvane::rules
