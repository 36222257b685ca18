#pragma once
// The two things records are read from: a held nlohmann value (command
// arguments, payloads) and our own parse of JSON text (files, replies). The
// text parse keeps members in the order written, repeated keys included, and
// positions, which nlohmann cannot give us.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::records {

enum class kind { null, boolean, unsigned_int, signed_int, floating, string, array, object };

// Deepest nesting of arrays and objects accepted in text.
inline constexpr int max_depth = 128;

// "floating point `5.0`" style rendering of a number: shortest digits, no
// exponent, always a decimal point.
std::string float_display(double value);
// A string as error texts quote it: double quotes, escaped.
std::string debug_quoted(std::string_view text);
// Shortest text that reads back as the same 32-bit float.
std::string shortest_f32(float value);

struct text_node {
  kind k = kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<std::string> keys;  // objects: parallel to items, in written order
  std::vector<text_node> items;
  std::uint32_t line = 1, column = 0;  // where the value ends
};

// Parses exactly one JSON value surrounded by optional whitespace.
std::expected<text_node, std::string> parse_text(std::string_view text);
// The held form of a parsed node; a repeated key keeps its last value.
nlohmann::json to_json(const text_node& node);

std::string with_position(std::string message, std::uint32_t line, std::uint32_t column);

class json_source {
 public:
  static constexpr bool from_text = false;
  explicit json_source(const nlohmann::json& j) : j_(&j) {}

  kind type() const {
    switch (j_->type()) {
      case nlohmann::json::value_t::boolean: return kind::boolean;
      case nlohmann::json::value_t::number_unsigned: return kind::unsigned_int;
      case nlohmann::json::value_t::number_integer:
        return j_->get_ref<const std::int64_t&>() >= 0 ? kind::unsigned_int : kind::signed_int;
      case nlohmann::json::value_t::number_float: return kind::floating;
      case nlohmann::json::value_t::string: return kind::string;
      case nlohmann::json::value_t::array: return kind::array;
      case nlohmann::json::value_t::object: return kind::object;
      default: return kind::null;
    }
  }
  bool as_bool() const { return j_->get_ref<const bool&>(); }
  std::uint64_t as_unsigned() const {
    return j_->is_number_unsigned() ? j_->get_ref<const std::uint64_t&>()
                                    : static_cast<std::uint64_t>(j_->get_ref<const std::int64_t&>());
  }
  std::int64_t as_signed() const { return j_->get_ref<const std::int64_t&>(); }
  double as_double() const {
    if (j_->is_number_float()) return j_->get_ref<const double&>();
    if (j_->is_number_unsigned()) return static_cast<double>(j_->get_ref<const std::uint64_t&>());
    return static_cast<double>(j_->get_ref<const std::int64_t&>());
  }
  const std::string& as_string() const { return j_->get_ref<const std::string&>(); }
  std::size_t size() const { return j_->size(); }
  json_source item(std::size_t i) const { return json_source((*j_)[i]); }
  // Calls f(key, value) for each member in ascending key order; stops at the
  // first false.
  template <class F>
  bool each_member(F&& f) const {
    for (const auto& [k, v] : j_->items())
      if (!f(std::string_view(k), json_source(v))) return false;
    return true;
  }
  nlohmann::json held() const { return *j_; }
  std::string fail(std::string message) const { return message; }
  // Position of element i for "trailing characters"; unused for values.
  std::string fail_at_item(std::size_t, std::string message) const { return message; }

 private:
  const nlohmann::json* j_;
};

// Positions = false reads our parse the way a held value is read (failures
// carry no position), while still seeing a key given twice: for command
// arguments whose message repeated a key.
template <bool Positions>
class basic_text_source {
 public:
  static constexpr bool from_text = Positions;
  explicit basic_text_source(const text_node& n) : n_(&n) {}

  kind type() const { return n_->k; }
  bool as_bool() const { return n_->b; }
  std::uint64_t as_unsigned() const { return n_->u; }
  std::int64_t as_signed() const { return n_->i; }
  double as_double() const {
    switch (n_->k) {
      case kind::unsigned_int: return static_cast<double>(n_->u);
      case kind::signed_int: return static_cast<double>(n_->i);
      default: return n_->d;
    }
  }
  const std::string& as_string() const { return n_->s; }
  std::size_t size() const { return n_->items.size(); }
  basic_text_source item(std::size_t i) const { return basic_text_source(n_->items[i]); }
  template <class F>
  bool each_member(F&& f) const {
    for (std::size_t i = 0; i < n_->items.size(); ++i)
      if (!f(std::string_view(n_->keys[i]), basic_text_source(n_->items[i]))) return false;
    return true;
  }
  nlohmann::json held() const { return to_json(*n_); }
  std::string fail(std::string message) const {
    if constexpr (!Positions) return message;
    else return with_position(std::move(message), n_->line, n_->column);
  }
  std::string fail_at_item(std::size_t i, std::string message) const {
    // Just after the last field's element.
    if (!Positions || i == 0) return fail(std::move(message));
    const auto& prev = n_->items[i - 1];
    return with_position(std::move(message), prev.line, prev.column + 1);
  }

 private:
  const text_node* n_;
};
using text_source = basic_text_source<true>;
using tree_source = basic_text_source<false>;

// What was found, as the "invalid type: {found}, expected {...}" texts give it.
template <class S>
std::string found(const S& s) {
  switch (s.type()) {
    case kind::null: return "null";
    case kind::boolean: return s.as_bool() ? "boolean `true`" : "boolean `false`";
    case kind::unsigned_int: return "integer `" + std::to_string(s.as_unsigned()) + "`";
    case kind::signed_int: return "integer `" + std::to_string(s.as_signed()) + "`";
    case kind::floating: return "floating point `" + float_display(s.as_double()) + "`";
    case kind::string: return "string " + debug_quoted(s.as_string());
    case kind::array: return "sequence";
    case kind::object: return "map";
  }
  return "null";
}

template <class S>
std::string invalid_type(const S& s, std::string_view expected) {
  return s.fail("invalid type: " + found(s) + ", expected " + std::string(expected));
}

template <class S>
std::string invalid_value(const S& s, std::string_view expected) {
  return s.fail("invalid value: " + found(s) + ", expected " + std::string(expected));
}

}  // namespace corvane::records
