#include "rules/rules.hpp"

#include <array>

#include <fmt/format.h>

#include "rules/triggers.hpp"
#include "text/unicode.hpp"

namespace corvane::rules {
namespace {

constexpr std::array table{
    hook_name,          automation_name,   section_name,         section_subtitle,       timeline_name,
    timer_name,         reward_title,      reward_prompt,        obs_name,               project_name,
    project_description, task_title,     obs_port,          output_dimension,     canvas_dimension,       reward_cost,
    cooldown_seconds,   hook_duration,     hook_minimum,         chess_voting_seconds,   chess_cooldown_seconds,
    follow_minutes,     word_guesses,      winner_points,        stream_minutes,         percent,
    hue,                revert_seconds,    timer_days,           timer_duration_part,    timer_duration,
    watch_trigger,      chess_trigger,     word_trigger,         command_trigger,        colour,
    obs_host,
};

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

bool all_of(std::string_view text, bool (*accept)(char32_t)) { return text::leading_span(text, accept) == text.size(); }

bool trigger_char(char32_t c) { return c == '_' || c == '-' || text::is_letter_or_number(c); }
bool shown_char(char32_t c) { return !text::is_hidden_control(c); }
bool host_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Thousands set apart by commas, built front to back (g++ 12 warns falsely on an insert).
std::string grouped(std::int64_t n) {
  const auto digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

using text_read = std::expected<std::string, std::string>;

text_read read_text(const Name& rule, std::string_view t) {
  if (t.empty() && !rule.blank.empty()) return std::unexpected(std::string(rule.blank));
  if (!all_of(t, shown_char)) return std::unexpected(std::string(control_error));
  const auto has = text::grapheme_count(t);
  if (has > rule.max) return std::unexpected(name_bound_error(rule.max, has));
  if (t.size() > rule.max * name_bytes_per_character) return std::unexpected(std::string(marks_error));
  return std::string(t);
}

text_read read_text(const Trigger& rule, std::string_view t) {
  const auto word = t.substr(t.empty() ? 0 : 1);
  const bool short_enough = text::first_code_points(word, rule.max).size() == word.size();
  if (!t.starts_with('!') || word.empty() || !short_enough || !all_of(word, trigger_char))
    return std::unexpected(trigger_error(rule.example));
  return std::string(t);
}

text_read read_text(const Colour&, std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return std::unexpected(std::string(colour_error));
  std::string kept = "#";
  for (char c : t.substr(1)) {
    if (!hex_digit(c)) return std::unexpected(std::string(colour_error));
    kept += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return kept;
}

// A label of a host name neither begins nor ends with a hyphen ("-5" is no host).
bool hyphen_at_a_label_end(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '-') continue;
    if (i == 0 || i + 1 == t.size() || t[i - 1] == '.' || t[i + 1] == '.') return true;
  }
  return false;
}

text_read read_text(const Host& rule, std::string_view t) {
  if (t.empty() || t.size() > rule.max || !all_of(t, host_char) || hyphen_at_a_label_end(t))
    return std::unexpected(std::string(host_error));
  return std::string(t);
}

text_read read_text(const Whole& rule, std::string_view) { return std::unexpected(whole_range_error(rule)); }

// A text for the window's module, in double quotes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::span<const Rule> all() { return table; }

std::string name_bound_error(std::size_t max, std::size_t has) {
  return fmt::format("Up to {} characters, this has {}", max, has);
}

std::string whole_range_error(const Whole& range) {
  auto shown = [&](std::int64_t n) { return range.grouped ? grouped(n) : std::to_string(n); };
  return fmt::format("Enter a whole number from {} to {}", shown(range.min), shown(range.max));
}

std::string trigger_error(std::string_view example) {
  return fmt::format("Enter one word starting with !, such as {}", example);
}

std::expected<std::string, std::string> read(const Rule& rule, std::string_view given) {
  // The window's trim takes a byte order mark off too.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  auto t = text::trim(given);
  while (t.starts_with(bom) || t.ends_with(bom)) {
    if (t.starts_with(bom)) t.remove_prefix(bom.size());
    if (t.ends_with(bom)) t.remove_suffix(bom.size());
    t = text::trim(t);
  }
  return std::visit([&](const auto& form) { return read_text(form, t); }, rule.form);
}

std::expected<std::int64_t, std::string> read(const Rule& rule, std::int64_t number) {
  const auto* range = std::get_if<Whole>(&rule.form);
  if (!range) return std::unexpected(fmt::format("{} is not a number", rule.key));
  if (number < range->min || number > range->max) return std::unexpected(whole_range_error(*range));
  return number;
}

Reader& Reader::text(std::string& value, const Rule& rule) {
  if (refusal_) return *this;
  auto kept = read(rule, value);
  if (kept) value = std::move(*kept);
  else refusal_ = std::move(kept.error());
  return *this;
}

Reader& Reader::text(std::optional<std::string>& value, const Rule& rule) { return value ? text(*value, rule) : *this; }

bool is_lone_key(std::string_view code) {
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
  out += fmt::format("  colour: {},\n  host: {},\n  control: {},\n  marks: {},\n  triggerTaken: {},\n}} as const;\n\n",
                     quoted(colour_error), quoted(host_error), quoted(control_error), quoted(marks_error),
                     quoted(trigger_taken_text));
  out += fmt::format("export const NAME_BYTES_PER_CHARACTER = {};\n\n", name_bytes_per_character);
  out += "export const FIELD_RULES = {\n";
  for (const auto& rule : table) {
    out += fmt::format("  {}: ", rule.key);
    out += std::visit(overloaded{
                          [](const Name& n) {
                            return n.blank.empty() ? fmt::format("{{ kind: \"name\", max: {} }}", n.max)
                                                   : fmt::format("{{ kind: \"name\", max: {}, blank: {} }}", n.max,
                                                                 quoted(n.blank));
                          },
                          [](const Whole& w) {
                            return fmt::format("{{ kind: \"whole\", min: {}, max: {}{} }}", w.min, w.max,
                                               w.grouped ? ", grouped: true" : "");
                          },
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
