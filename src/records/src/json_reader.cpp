// A small JSON text parser that keeps what nlohmann's parse loses: members in
// written order with repeated keys, the position of every value, and a depth
// limit.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "records/codec.hpp"

namespace corvane::records {
namespace {

// Recursive-descent parser: value() picks a method by the first character, and array() and
// object() call value() again for their elements. A parsing method that returns false has already
// stored its message in err_, so callers pass the false straight up and run() hands the message
// out.
class parser {
 public:
  // The view is not copied, so the text must outlive the parser; the nodes own their strings.
  explicit parser(std::string_view text) : t_(text) {}

  // Good for one call, since the cursor is not reset. Only whitespace may follow the value: "1 2"
  // fails with "trailing characters" at column 3.
  std::expected<text_node, std::string> run() {
    text_node root;
    if (!value(root, 0)) return std::unexpected(std::move(err_));
    skip_ws();
    if (p_ < t_.size()) {
      fail_peek("trailing characters");
      return std::unexpected(std::move(err_));
    }
    return root;
  }

 private:
  bool eof() const { return p_ >= t_.size(); }
  char peek() const { return t_[p_]; }
  // The one place that moves the cursor, which keeps line_ and col_ in step with p_. Columns count
  // bytes, so a two-byte UTF-8 character advances by two. There is no bounds check here or in
  // peek(): callers test eof() first.
  char next() {
    char c = t_[p_++];
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) next();
  }
  // Blames the last character consumed, or the end of the text.
  bool fail_here(std::string_view message) {
    err_ = with_position(std::string(message), line_, col_);
    return false;
  }
  // Blames the next, still unread character, hence the extra column. At the end of the text there
  // is none, so the position stays on the last one read.
  bool fail_peek(std::string_view message) {
    if (eof()) return fail_here(message);
    err_ = with_position(std::string(message), line_, col_ + 1);
    return false;
  }
  // Must run right after the value's last character is consumed: in "[1, 23]" the 23 gets column
  // 6.
  void finish(text_node& n) {
    n.line = line_;
    n.column = col_;
  }

  // depth counts the arrays and objects already open around this value; the root gets 0 and a
  // scalar does not raise it.
  bool value(text_node& n, int depth) {
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a value");
    switch (peek()) {
      case 'n': return ident(n, "null");
      case 't': return ident(n, "true");
      case 'f': return ident(n, "false");
      case '"':
        next();
        n.k = kind::string;
        if (!string(n.s)) return false;
        finish(n);
        return true;
      case '[': return array(n, depth + 1);
      case '{': return object(n, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(n);
        return fail_peek("expected value");
    }
  }

  // Compares letter by letter, so "nul" reports the end of the text while "nuxl" points at the x.
  // For "nulls" this succeeds and the caller refuses the leftover s.
  bool ident(text_node& n, std::string_view word) {
    for (char c : word) {
      if (eof()) return fail_here("EOF while parsing a value");
      if (peek() != c) return fail_peek("expected ident");
      next();
    }
    if (word == "null") {
      n.k = kind::null;
    } else {
      n.k = kind::boolean;
      n.b = word == "true";
    }
    finish(n);
    return true;
  }

  bool digit() const { return !eof() && peek() >= '0' && peek() <= '9'; }

  // Checks the JSON grammar by hand while summing the integer part, then chooses the kind: plain
  // integers that fit stay exact, and anything with a fraction, an exponent or too many digits
  // becomes a double.
  bool number(text_node& n) {
    const std::size_t start = p_;
    const bool negative = peek() == '-';
    if (negative) next();
    if (!digit()) return eof() ? fail_here("EOF while parsing a value") : fail_peek("invalid number");
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (peek() == '0') {
      next();
      // JSON allows no leading zeros, so "01" fails at the 1, while "0", "0.5" and "0e1" go on.
      if (digit()) return fail_peek("invalid number");
    } else {
      while (digit()) {
        const unsigned d = static_cast<unsigned>(next() - '0');
        // Tests before multiplying: 18446744073709551615 still fits, and a final 6 instead of 5
        // sets the flag. After that magnitude has wrapped and is no longer the value.
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
      }
    }
    const std::size_t integer_digits = p_ - start - (negative ? 1 : 0);
    bool is_float = overflow;
    std::size_t fraction_start = p_, fraction_end = p_;
    if (!eof() && peek() == '.') {
      is_float = true;
      next();
      if (!digit()) return eof() ? fail_here("EOF while parsing a value") : fail_peek("invalid number");
      fraction_start = p_;
      while (digit()) next();
      fraction_end = p_;
    }
    // The cap below keeps a very long exponent from overflowing the integer, and is still far
    // beyond what a double can hold.
    std::int64_t exponent = 0;
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      next();
      bool negative_exponent = false;
      if (!eof() && (peek() == '+' || peek() == '-')) negative_exponent = next() == '-';
      if (!digit()) return eof() ? fail_here("EOF while parsing a value") : fail_peek("invalid number");
      while (digit()) exponent = std::min<std::int64_t>(exponent * 10 + (next() - '0'), 1'000'000'000);
      if (negative_exponent) exponent = -exponent;
    }
    if (!is_float && !negative) {
      n.k = kind::unsigned_int;
      n.u = magnitude;
    } else if (!is_float && magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      n.k = kind::signed_int;
      // Negated as unsigned, so 2^63 gives the lowest int64, whose magnitude has no positive int64
      // counterpart.
      n.i = static_cast<std::int64_t>(0 - magnitude);
    } else {
      // "-0" comes here too, because an integer would lose its sign, as do negative integers below
      // the int64 range.
      n.k = kind::floating;
      const char* first = t_.data() + start;
      const char* last = t_.data() + p_;
      auto [ptr, ec] = std::from_chars(first, last, n.d);
      // Out of range either way: the power of ten of the first significant
      // digit tells a value too small for a double (read as zero) from one too large.
      auto leading_power = [&] {
        // The overflow flag is needed since a wrapped magnitude may happen to be 0. For "123e-400"
        // this gives 3 - 1 - 400 = -398, so the value reads as zero; "1e400" gives 400 and is an
        // error.
        if (magnitude != 0 || overflow) return std::int64_t(integer_digits) - 1 + exponent;
        std::size_t zeros = 0;
        while (fraction_start + zeros < fraction_end && t_[fraction_start + zeros] == '0') ++zeros;
        // With an integer part of 0 the fraction's leading zeros count: "0.0012e-400" gives -400 -
        // 2 - 1 = -403.
        return exponent - std::int64_t(zeros) - 1;
      };
      if (ec == std::errc::result_out_of_range && leading_power() < 0) {
        n.d = negative ? -0.0 : 0.0;
      } else if (ec != std::errc{} || !std::isfinite(n.d)) {
        return fail_here("number out of range");
      }
    }
    finish(n);
    return true;
  }

  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail_here("EOF while parsing a string"), -2;
      char c = next();
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return fail_here("invalid escape"), -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Expects a code point that is no surrogate, which string() ensures by joining pairs first.
  // U+20AC becomes the bytes E2 82 AC.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Checks one UTF-8 sequence starting with lead byte c (already consumed).
  bool utf8_tail(std::string& out, unsigned char c) {
    int more;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, and leads above F4 would pass U+10FFFF, so they
    // are refused before any tail byte is read.
    if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07;
    else return fail_here("invalid unicode code point");
    out += static_cast<char>(c);
    for (int i = 0; i < more; ++i) {
      if (eof()) return fail_here("EOF while parsing a string");
      unsigned char b = static_cast<unsigned char>(peek());
      if ((b & 0xC0) != 0x80) return fail_peek("invalid unicode code point");
      next();
      cp = (cp << 6) | (b & 0x3F);
      out += static_cast<char>(b);
    }
    // Catches what the lead byte alone cannot: overlong forms such as E0 80 80, encoded
    // surrogates, and values above U+10FFFF.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return fail_here("invalid unicode code point");
    return true;
  }

  // Starts just after the opening quote and consumes the closing one. It serves both values and
  // object keys, appending decoded bytes to out; on failure out holds a partial text, which goes
  // when run() drops the tree.
  bool string(std::string& out) {
    for (;;) {
      if (eof()) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(next());
      if (c == '"') return true;
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        if (!utf8_tail(out, c)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (eof()) return fail_here("EOF while parsing a string");
      switch (next()) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int hi = hex4();
          if (hi < 0) return false;
          std::uint32_t cp = static_cast<std::uint32_t>(hi);
          // A low surrogate may only follow a high one, so meeting it first is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof() || peek() != '\\') return fail_peek("unexpected end of hex escape");
            next();
            if (eof() || peek() != 'u') return fail_peek("unexpected end of hex escape");
            next();
            int lo = hex4();
            if (lo < 0) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail_here("invalid escape");
      }
    }
  }

  bool array(text_node& n, int depth) {
    // The outermost array has depth 1, so 128 levels pass and the 129th fails. Testing before
    // next() puts the error on the bracket, and the limit bounds the recursion of value().
    if (depth > max_depth) return fail_peek("recursion limit exceeded");
    next();
    n.k = kind::array;
    skip_ws();
    if (!eof() && peek() == ']') {
      next();
      finish(n);
      return true;
    }
    for (;;) {
      // The element is parsed in place. The reference stays valid because the nested call grows
      // only the child's own vectors, not this one.
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skip_ws();
      if (eof()) return fail_here("EOF while parsing a list");
      if (peek() == ',') {
        next();
        skip_ws();
        // Without this check "[1,]" would fail in value() with the less exact "expected value".
        if (!eof() && peek() == ']') return fail_peek("trailing comma");
        continue;
      }
      if (peek() == ']') {
        next();
        finish(n);
        return true;
      }
      return fail_peek("expected `,` or `]`");
    }
  }

  // Same shape as array(), but each turn adds one key and then one item, so on success both
  // vectors have equal length and to_json can pair them by index.
  bool object(text_node& n, int depth) {
    if (depth > max_depth) return fail_peek("recursion limit exceeded");
    next();
    n.k = kind::object;
    skip_ws();
    if (!eof() && peek() == '}') {
      next();
      finish(n);
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_peek("key must be a string");
      next();
      // Repeated keys are not looked for here; each is stored again, and the reader of the tree
      // decides what a repeat means.
      n.keys.emplace_back();
      if (!string(n.keys.back())) return false;
      skip_ws();
      if (eof()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      next();
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skip_ws();
      if (eof()) return fail_here("EOF while parsing an object");
      if (peek() == ',') {
        next();
        skip_ws();
        if (!eof() && peek() == '}') return fail_peek("trailing comma");
        continue;
      }
      if (peek() == '}') {
        next();
        finish(n);
        return true;
      }
      return fail_peek("expected `,` or `}`");
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
  std::uint32_t line_ = 1, col_ = 0;
  std::string err_;
};

}  // namespace

std::expected<text_node, std::string> parse_text(std::string_view text) { return parser(text).run(); }

// Recursion is as deep as the tree, which for parsed text is bounded by max_depth.
nlohmann::json to_json(const text_node& n) {
  switch (n.k) {
    case kind::null: return nullptr;
    case kind::boolean: return n.b;
    case kind::unsigned_int: return n.u;
    case kind::signed_int: return n.i;
    case kind::floating: return n.d;
    case kind::string: return n.s;
    case kind::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : n.items) out.push_back(to_json(item));
      return out;
    }
    case kind::object: {
      auto out = nlohmann::json::object();
      // Assignment through operator[] is what lets the last value win: {"a":1,"a":2} becomes
      // {"a":2}.
      for (std::size_t i = 0; i < n.items.size(); ++i) out[n.keys[i]] = to_json(n.items[i]);
      return out;
    }
  }
  return nullptr;
}

}  // namespace corvane::records
