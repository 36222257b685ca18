#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <optional>
#include <unordered_set>
#include <vector>

#include "fw/invoke_message.hpp"

namespace fw {
namespace {

// The four hex digits of a \u escape at `at`, or -1.
int escape_at(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  int n = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = t[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    n = n * 16 + d;
  }
  return n;
}

// The text with each escape of half a character (a surrogate not in a pair)
// written as U+FFFD instead, or nothing when it has none. JSON lets such an
// escape through, a JavaScript string can hold one, and no UTF-8 text can.
std::optional<std::string> without_lone_surrogates(std::string_view t) {
  std::string out(t);
  bool found = false;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '\\') continue;
    const int u = escape_at(t, i);
    if (u < 0) {
      ++i;  // an escaped character, such as \\ itself
      continue;
    }
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const int next = high ? escape_at(t, i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // the pair
      continue;
    }
    if (high || (u >= 0xDC00 && u <= 0xDFFF)) {
      out.replace(i + 2, 4, "fffd");
      found = true;
    }
    i += 5;
  }
  if (!found) return std::nullopt;
  return out;
}

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences: no overlong form, no surrogate, nothing past
// U+10FFFF), or 0.
std::size_t sequence_at(std::string_view t, std::size_t at) {
  const auto b = [&](std::size_t i) { return at + i < t.size() ? static_cast<unsigned char>(t[at + i]) : 0u; };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  const auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(i) >= lo && b(i) <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const bool second = c == 0xE0 ? tail(1, 0xA0) : c == 0xED ? tail(1, 0x80, 0x9F) : tail(1);
    return second && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const bool second = c == 0xF0 ? tail(1, 0x90) : c == 0xF4 ? tail(1, 0x80, 0x8F) : tail(1);
    return second && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// The text with each byte that begins no UTF-8 character written as U+FFFD,
// or nothing when it has none. A pipe can bring such bytes; the JSON reader
// refuses the whole line for one, its id with it.
std::optional<std::string> without_broken_utf8(std::string_view t) {
  std::string out;
  bool found = false;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t n = sequence_at(t, i);
    if (n == 0) {
      if (!found) out.assign(t.substr(0, i));
      found = true;
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (found) out.append(t.substr(i, n));
    i += n;
  }
  if (!found) return std::nullopt;
  return out;
}

// Whether a JSON number is too large for a double (1e309), read as JSON writes
// numbers whatever the locale says a decimal point is. One too small (1e-400)
// reads as 0, as the JSON reader reads it.
bool past_a_double(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  const auto e = number.find_first_of("eE");
  if (e == std::string_view::npos) return true;  // digits alone never fall below a double
  return number.size() > e + 1 && number[e + 1] != '-';
}

// The text with each number too large for a double (1e309) written as 0, or
// nothing when it has none: the JSON reader refuses the whole line for one.
std::optional<std::string> without_endless_numbers(std::string_view t) {
  std::string out(t);
  bool found = false, in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    bool exponent = false;
    for (; end < t.size(); ++end) {
      const char d = t[end];
      exponent = exponent || d == 'e' || d == 'E';
      if (!std::isdigit(static_cast<unsigned char>(d)) && d != '+' && d != '-' && d != '.' && d != 'e' && d != 'E') break;
    }
    // Without an exponent only some 309 digits reach past a double: most numbers are not read twice.
    const std::string_view number = t.substr(i, end - i);
    if ((exponent || number.size() > 300) && past_a_double(number)) {
      out.replace(i, number.size(), std::string(number.size(), ' ')).replace(i, 1, "0");
      found = true;
    }
    i = end - 1;
  }
  if (!found) return std::nullopt;
  return out;
}

}  // namespace

InvokeMessage parse_invoke_message(std::string_view text) {
  if (const auto mended = without_endless_numbers(text)) {
    auto out = parse_invoke_message(*mended);
    if (!out.value.is_discarded() && out.too_deep.empty())
      out.too_deep = "invoke arguments hold a number too large for any value (such as 1e309): it is refused";
    return out;
  }
  if (const auto mended = without_broken_utf8(text)) {
    auto out = parse_invoke_message(*mended);
    if (!out.value.is_discarded() && out.too_deep.empty())
      out.too_deep = "invoke arguments hold bytes that are not UTF-8 text: the text is refused";
    return out;
  }
  // Read with the halves replaced, so that the id and the command are known
  // and the invoke is answered with the refusal.
  if (const auto mended = without_lone_surrogates(text)) {
    auto out = parse_invoke_message(*mended);
    if (!out.value.is_discarded() && out.too_deep.empty())
      out.too_deep = "invoke arguments hold half of a character (a lone surrogate such as \\ud800): the text is refused";
    return out;
  }
  InvokeMessage out;
  bool repeats = false;
  // The keys of each object still open; nlohmann keeps only the last copy of
  // a repeated key, so a repeat can only be seen here.
  std::vector<std::unordered_set<std::string>> open_objects;
  auto parsed = parse_bounded_json(text, max_argument_depth, [&](int, nlohmann::json::parse_event_t event,
                                                                 const nlohmann::json& value) {
    using ev = nlohmann::json::parse_event_t;
    if (event == ev::object_start) {
      open_objects.emplace_back();
    } else if (event == ev::object_end) {
      open_objects.pop_back();
    } else if (event == ev::key && !repeats) {
      repeats = !open_objects.back().insert(value.get_ref<const std::string&>()).second;
    }
  });
  out.value = std::move(parsed.value);
  if (parsed.too_deep) out.too_deep = fmt::format("invoke arguments nest deeper than {} levels", max_argument_depth);
  if (repeats && !out.value.is_discarded()) out.repeats_keys = std::make_shared<const std::string>(text);
  return out;
}

}  // namespace fw
