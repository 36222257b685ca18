/*
 * Renders numbers, strings, key names and JSON values as text. Numbers start from the shortest
 * digits that read back the same; float_display spells them out for messages, and f32_as_double
 * takes a detour through that text to get a cleaner double. The functions share no state, so they
 * may be called in any order.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "records/codec.hpp"

namespace corvane::records {

// Collects the digits and places the point by the exponent: 12.5 arrives as "1.25e+01", so digits
// "125" and point 2. NaN and infinities must leave first, as their text has no exponent to find.
std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest digits from the scientific form, then spelled out without an
  // exponent: 1e39 is "1000...0.0", not its exact binary expansion.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc{} ? end : buf);
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is skipped by hand.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    // 0.00015 has digits "15" and point -3, giving "0." + "000" + "15".
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string shortest_f32(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc{} ? end : buf);
}

double f32_as_double(float value) {
  // The double nearest the float's shortest decimal form, so that writing it
  // gives "0.85" and not "0.8500000238418579".
  const std::string text = shortest_f32(value);
  // Starts as the plain widened value, which remains if the parse fails.
  double out = value;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20; they pass through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string styled_key(std::string_view key, key_style style) {
  if (style != key_style::camel_case) return std::string(key);
  std::string out;
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      // A leading underscore is dropped without raising the next letter: "_id" gives "id",
      // "reward_id" gives "rewardId".
      upper = !out.empty();
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::string with_position(std::string message, std::uint32_t line, std::uint32_t column) {
  message += " at line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(column);
  return message;
}

std::string dump_compact(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::records
