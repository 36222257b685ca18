#pragma once
// The record codec: every record and enumeration gets its JSON form from one
// declaration (see records/declare.hpp), and these functions read and write it.
//
//   read_value<T>(json)   a held value (command arguments, payloads); no positions
//   read_tree<T>(node)    our parse read like a held value, repeated declared keys failing
//   read_text<T>(text)    files and service replies; repeated declared keys fail,
//                         nesting deeper than 128 fails, failures end with the position
//   write_value(v)        a held value; object keys come out sorted
//   write_ordered(v)      a held value in declaration order: command replies,
//                         which the host writes as compact text
//   write_compact(v)      request bodies, keys in declaration order
//   write_pretty(v)       files: two-space indent, no final newline
//
// Writing a non-finite float throws encode_error: it would come out as null
// and the file would then fail to read back.
//
// We never use nlohmann's own get<T>(): it takes true for 1, wraps 300 into a
// u8 and truncates 5.5 into an integer.
#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/source.hpp"

namespace corvane::records {

using ordered_json = nlohmann::ordered_json;

struct encode_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
struct tag {
  using type = T;
};

enum class key_style { snake_case, camel_case, verbatim };
std::string styled_key(std::string_view key, key_style style);
double f32_as_double(float value);
std::string dump_compact(const nlohmann::json& value);
std::string dump_pretty(const nlohmann::json& value);

// codec<T>::read(source, out, err) -> bool and codec<T>::write<J>(value) -> J
// for J = nlohmann::json (sorted keys) or ordered_json (declaration order).
template <class T, class = void>
struct codec;

// Adds one member without nlohmann's key lookup (linear for ordered_json).
template <class J>
void put_member(J& obj, std::string_view key, J&& value) {
  auto& members = obj.template get_ref<typename J::object_t&>();
  if constexpr (std::is_same_v<J, ordered_json>)
    static_cast<typename J::object_t::Container&>(members).emplace_back(std::string(key), std::move(value));
  else
    members.emplace(std::string(key), std::move(value));
}

template <>
struct codec<bool> {
  template <class S>
  static bool read(const S& s, bool& out, std::string& err) {
    if (s.type() != kind::boolean) return err = invalid_type(s, "a boolean"), false;
    out = s.as_bool();
    return true;
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
};

template <>
struct codec<std::string> {
  template <class S>
  static bool read(const S& s, std::string& out, std::string& err) {
    if (s.type() != kind::string) return err = invalid_type(s, "a string"), false;
    out = s.as_string();
    return true;
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_unsigned_v<T>)
    return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  else
    return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
}

template <class T>
struct codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  template <class S>
  static bool read(const S& s, T& out, std::string& err) {
    constexpr auto name = integer_name<T>();
    if (s.type() == kind::unsigned_int) {
      const std::uint64_t u = s.as_unsigned();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return err = invalid_value(s, name), false;
      out = static_cast<T>(u);
      return true;
    }
    if (s.type() == kind::signed_int) {
      const std::int64_t i = s.as_signed();
      if constexpr (std::is_unsigned_v<T>) {
        return err = invalid_value(s, name), false;
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return err = invalid_value(s, name), false;
        out = static_cast<T>(i);
        return true;
      }
    }
    return err = invalid_type(s, name), false;
  }
  template <class J>
  static J write(T v) {
    if constexpr (std::is_unsigned_v<T>)
      return J(static_cast<std::uint64_t>(v));
    else
      return J(static_cast<std::int64_t>(v));
  }
};

template <class T>
struct codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
  template <class S>
  static bool read(const S& s, T& out, std::string& err) {
    const kind k = s.type();
    if (k != kind::unsigned_int && k != kind::signed_int && k != kind::floating)
      return err = invalid_type(s, name), false;
    const T v = static_cast<T>(s.as_double());
    if (!std::isfinite(v)) return err = invalid_value(s, name), false;
    out = v;
    return true;
  }
  template <class J>
  static J write(T v) {
    if (!std::isfinite(v)) throw encode_error("cannot write a non-finite number");
    if constexpr (sizeof(T) == 4)
      return J(f32_as_double(v));
    else
      return J(static_cast<double>(v));
  }
};

template <class T>
struct codec<std::optional<T>> {
  template <class S>
  static bool read(const S& s, std::optional<T>& out, std::string& err) {
    if (s.type() == kind::null) {
      out.reset();
      return true;
    }
    out.emplace();
    if (codec<T>::read(s, *out, err)) return true;
    out.reset();
    return false;
  }
  template <class J>
  static J write(const std::optional<T>& v) {
    return v ? codec<T>::template write<J>(*v) : J(nullptr);
  }
};

template <class T, class A>
struct codec<std::vector<T, A>> {
  template <class S>
  static bool read(const S& s, std::vector<T, A>& out, std::string& err) {
    if (s.type() != kind::array) return err = invalid_type(s, "a sequence"), false;
    const std::size_t n = s.size();
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      T item{};
      if (!codec<T>::read(s.item(i), item, err)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
  template <class J>
  static J write(const std::vector<T, A>& v) {
    J out = J::array();
    for (const auto& item : v) out.push_back(codec<T>::template write<J>(item));
    return out;
  }
};

template <class T, std::size_t N>
struct codec<std::array<T, N>> {
  template <class S>
  static bool read(const S& s, std::array<T, N>& out, std::string& err) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (s.type() != kind::array) return err = invalid_type(s, expected), false;
    if (s.size() != N)
      return err = s.fail("invalid length " + std::to_string(s.size()) + ", expected " + expected), false;
    for (std::size_t i = 0; i < N; ++i)
      if (!codec<T>::read(s.item(i), out[i], err)) return false;
    return true;
  }
  template <class J>
  static J write(const std::array<T, N>& v) {
    J out = J::array();
    for (const auto& item : v) out.push_back(codec<T>::template write<J>(item));
    return out;
  }
};

// Maps from name to value; a name given twice keeps the last value.
template <class M>
struct map_codec {
  using T = typename M::mapped_type;
  template <class S>
  static bool read(const S& s, M& out, std::string& err) {
    if (s.type() != kind::object) return err = invalid_type(s, "a map"), false;
    out.clear();
    return s.each_member([&](std::string_view key, const auto& v) {
      T item{};
      if (!codec<T>::read(v, item, err)) return false;
      out.insert_or_assign(std::string(key), std::move(item));
      return true;
    });
  }
  template <class J>
  static J write(const M& v) {
    J out = J::object();
    for (const auto& [key, item] : v) put_member(out, key, codec<T>::template write<J>(item));
    return out;
  }
};

template <class T, class C, class A>
struct codec<std::map<std::string, T, C, A>> : map_codec<std::map<std::string, T, C, A>> {};
template <class T, class H, class E, class A>
struct codec<std::unordered_map<std::string, T, H, E, A>> : map_codec<std::unordered_map<std::string, T, H, E, A>> {};

// Any JSON value, held as parsed.
template <>
struct codec<nlohmann::json> {
  template <class S>
  static bool read(const S& s, nlohmann::json& out, std::string&) {
    out = s.held();
    return true;
  }
  template <class J>
  static J write(const nlohmann::json& v) {
    if constexpr (std::is_same_v<J, nlohmann::json>)
      return v;
    else
      return J(v);
  }
};

template <class T>
concept has_codec = requires { sizeof(codec<T>); };

template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  T out{};
  std::string err;
  if (!codec<T>::read(json_source(value), out, err)) return std::unexpected(std::move(err));
  return out;
}

// Our parse read the way a held value is (no positions), but seeing a key
// given twice: command arguments whose message repeated a key.
template <class T>
std::expected<T, std::string> read_tree(const text_node& node) {
  T out{};
  std::string err;
  if (!codec<T>::read(tree_source(node), out, err)) return std::unexpected(std::move(err));
  return out;
}

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto tree = parse_text(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  T out{};
  std::string err;
  if (!codec<T>::read(text_source(*tree), out, err)) return std::unexpected(std::move(err));
  return out;
}

template <class T>
nlohmann::json write_value(const T& value) {
  return codec<T>::template write<nlohmann::json>(value);
}

template <class T>
ordered_json write_ordered(const T& value) {
  return codec<T>::template write<ordered_json>(value);
}

// A held value given up (a service's answer made a command's reply): its
// strings and containers move into the ordered form, keys in the same order,
// where a copy would allocate every one of them again.
inline ordered_json write_ordered(nlohmann::json&& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      ordered_json out = ordered_json::object();
      auto& from = value.get_ref<nlohmann::json::object_t&>();
      auto& to = out.get_ref<ordered_json::object_t&>();
      to.reserve(from.size());
      while (!from.empty()) {
        auto member = from.extract(from.begin());
        to.emplace_back(std::move(member.key()), write_ordered(std::move(member.mapped())));
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      ordered_json out = ordered_json::array();
      auto& to = out.get_ref<ordered_json::array_t&>();
      to.reserve(value.size());
      for (auto& item : value.get_ref<nlohmann::json::array_t&>()) to.push_back(write_ordered(std::move(item)));
      return out;
    }
    case nlohmann::json::value_t::string: {
      // The given-up holder is freed before the new one is taken, so the
      // allocator hands the same block straight back.
      std::string text = std::move(value.get_ref<std::string&>());
      value = nullptr;
      return ordered_json(std::move(text));
    }
    default: return ordered_json(value);
  }
}

template <class T>
std::string write_compact(const T& value) {
  return codec<T>::template write<ordered_json>(value).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

template <class T>
std::string write_pretty(const T& value) {
  return codec<T>::template write<ordered_json>(value).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace corvane::records

#include "records/declare.hpp"
