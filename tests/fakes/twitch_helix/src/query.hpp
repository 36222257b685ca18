/*
 * Splits a raw query into name and value pairs, and converts single texts to and from percent
 * encoding. parameters cuts at & and = before it decodes, so an encoded %26 or %3D inside a value
 * cannot split it; parameter returns the first match from that list.
 */
#pragma once
// Query and form text as the fake reads it.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::fakes {

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A % without two hex digits after it stays as it is, so "100%" passes unchanged, while %2B
    // becomes 2 * 16 + 11 = 43, a plus sign.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

inline std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum does not accept negative values and c >> 4 must stay within 0..15 as
  // an index.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Query parameters in order, decoded the form way.
inline std::vector<std::pair<std::string, std::string>> parameters(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    auto eq = piece.find('=');
    // "a=b=c" gives a and "b=c"; a piece without = gets an empty value.
    out.emplace_back(decode(piece.substr(0, eq), true), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

inline std::optional<std::string> parameter(std::string_view query, std::string_view name) {
  for (auto& [k, v] : parameters(query))
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace corvane::fakes
