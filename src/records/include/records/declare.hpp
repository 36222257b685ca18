/*
 * Builds descriptor objects out of a type's json_mapping and walks them to read or write JSON. The
 * codec at the end keeps one descriptor per type and hands it to the read_desc or write_desc
 * overload for that descriptor's kind: record, unit enumeration, tagged or untagged variant. Those
 * functions call codec again for member types, so nested records recurse through the same path.
 * Readers return false with a message in err, and a record that fails part way may leave its
 * output partly filled. This header and codec.hpp include each other; codec.hpp does so after its
 * own definitions, so either may come first.
 */
#pragma once
// Declaring a record's JSON form once. Next to the type, in its own namespace:
//
//   struct AppSettings { bool dark_mode = true; std::optional<std::string> note; ... };
//   inline auto json_mapping(records::tag<AppSettings>) {
//     using namespace records::declare;
//     return record<AppSettings>("AppSettings", key_style::camel_case,
//         field("dark_mode", &AppSettings::dark_mode, default_to(true)),
//         field("note", &AppSettings::note, omit_none));
//   }
//
// A field is required unless its type is std::optional (absent or null give
// none) or it has a default (default_to(v), default_with(fn), default_init);
// a default applies only when the key is absent. omit_none leaves an empty
// optional's key out on write. Keys are written in snake_case as declared,
// converted to camelCase, or verbatim (a service's own names).
//
//   enum class EventType { subscribe, follow };
//   inline auto json_mapping(records::tag<EventType>) {
//     return records::declare::unit_enum<EventType>("EventType",
//         {{EventType::subscribe, "subscribe"}, {EventType::follow, "follow"}});
//   }
//
// Enumerations with data are std::variant of one struct per variant, each
// declared with alt<V>("Name", fields...) (no fields: written as "Name");
// untagged<V>("Name") tries each alternative's own record, object form only.
#include <tuple>
#include <utility>
#include <variant>

#include "records/codec.hpp"

namespace corvane::records {

// Found by argument-dependent lookup in the described type's namespace.
void json_mapping() = delete;

// The mapping must be declared before codec<T> is first used for the type, because the answer is
// settled at that first check.
template <class T>
concept described = requires { json_mapping(tag<T>{}); };

namespace declare {

using records::key_style;

// Marks a field without a default; has_default tests for exactly this type.
struct no_default {};
template <class V>
struct default_value {
  V value;
};
template <class F>
struct default_fn {
  F fn;
};
struct default_init_t {};
struct omit_none_t {};

inline constexpr default_init_t default_init{};
// An optional field that may also be left off at the end of the array form.
inline constexpr default_init_t default_none{};
inline constexpr omit_none_t omit_none{};

// The value is stored decayed, so a string literal is kept as a const char* and becomes the
// member's type when set_default runs.
template <class V>
default_value<std::decay_t<V>> default_to(V&& v) {
  return {std::forward<V>(v)};
}
// Stores the callable, not its result: set_default calls it again for each absent key, so the
// value is made at read time.
template <class F>
default_fn<std::decay_t<F>> default_with(F&& f) {
  return {std::forward<F>(f)};
}

// One field's declaration. D is the kind of default, which lets the readers choose between
// default, none and failure at compile time.
template <class R, class M, class D>
struct field_desc {
  using member_type = M;
  static constexpr bool has_default = !std::is_same_v<D, no_default>;
  // A view, not a copy. The descriptor lives in a static, so this must point at something equally
  // long-lived, such as a string literal.
  std::string_view key;
  M R::*member;
  D dflt;
  // Set by omit_none; write_record then skips the key when the optional is empty, where it would
  // otherwise write null.
  bool omit = false;

  // Picks the action by the shape of dflt. With no_default no branch applies and the member stays
  // as it was, so callers test has_default first.
  void set_default(R& r) const {
    if constexpr (std::is_same_v<D, default_init_t>)
      r.*member = M{};
    else if constexpr (requires { dflt.fn(); })
      r.*member = M(dflt.fn());
    else if constexpr (requires { dflt.value; })
      r.*member = M(dflt.value);
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
field_desc<R, M, no_default> field(std::string_view key, M R::*member) {
  return {key, member, {}, false};
}
// Both this and the overload taking any default accept omit_none as third argument; this one is
// more specialised and wins, so omit_none is not stored as a default.
template <class R, class M>
field_desc<R, M, no_default> field(std::string_view key, M R::*member, omit_none_t) {
  static_assert(is_optional<M>::value, "omit_none needs an optional field");
  return {key, member, {}, true};
}
template <class R, class M, class D>
field_desc<R, M, D> field(std::string_view key, M R::*member, D dflt) {
  return {key, member, std::move(dflt), false};
}
template <class R, class M, class D>
field_desc<R, M, D> field(std::string_view key, M R::*member, D dflt, omit_none_t) {
  static_assert(is_optional<M>::value, "omit_none needs an optional field");
  return {key, member, std::move(dflt), true};
}
// Lets the two options come in either order, by handing them on in the order the overload above
// takes.
template <class R, class M, class D>
field_desc<R, M, D> field(std::string_view key, M R::*member, omit_none_t, D dflt) {
  return field(key, member, std::move(dflt), omit_none);
}

// keys[i] is the JSON spelling of field i in the tuple; the readers and the writer rely on the two
// running in step.
template <class R, class... F>
struct record_desc {
  std::string expect;  // "struct Name" or "struct variant Enum::Variant"
  std::tuple<F...> fields;
  std::array<std::string, sizeof...(F)> keys;
};

// Spells the keys once, when the descriptor is built, so reading and writing compare and copy
// finished strings. With camel_case, dark_mode is stored as darkMode.
template <class R, class... F>
record_desc<R, F...> record(std::string_view name, key_style style, F... fields) {
  record_desc<R, F...> d{"struct " + std::string(name), std::tuple<F...>(std::move(fields)...), {}};
  std::size_t i = 0;
  // A comma fold runs left to right, which keeps i equal to the field's place in the tuple.
  std::apply([&](const auto&... f) { ((d.keys[i++] = styled_key(f.key, style)), ...); }, d.fields);
  return d;
}

template <class E>
struct unit_enum_desc {
  std::string name;
  // Searched from the front. A value listed under two names reads from both and is written with
  // the first.
  std::vector<std::pair<E, std::string>> names;
  std::string expected;  // "one of `a`, `b`, `c`"
};

// Gives `a` for one name, `a` or `b` for two, and one of `a`, `b`, `c` from three on.
inline std::string one_of(const std::vector<std::string>& names) {
  auto tick = [](const std::string& n) { return "`" + n + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

template <class E>
unit_enum_desc<E> unit_enum(std::string_view name, std::initializer_list<std::pair<E, std::string_view>> names) {
  unit_enum_desc<E> d{std::string(name), {}, {}};
  std::vector<std::string> plain;
  for (const auto& [value, n] : names) {
    d.names.emplace_back(value, std::string(n));
    plain.emplace_back(n);
  }
  d.expected = one_of(plain);
  return d;
}

template <class A, class... F>
struct alt_desc {
  using type = A;
  // An alternative without fields is written as a bare string instead of an object around a
  // record.
  static constexpr bool unit = sizeof...(F) == 0;
  std::string name;
  record_desc<A, F...> rec;
};

template <class A, class... F>
alt_desc<A, F...> alt(std::string_view name, F... fields) {
  return {std::string(name), record<A>(name, key_style::verbatim, std::move(fields)...)};
}

template <class V, class... Alts>
struct tagged_desc {
  std::string name;
  std::tuple<Alts...> alts;
  std::string expected;
};

// The alternatives must be listed in the variant's order: the assertion compares just the counts,
// while write_desc picks the entry by the variant's index. The alternative types must also differ
// from one another, since they are assigned and fetched by type.
template <class V, class... Alts>
tagged_desc<V, Alts...> tagged(std::string_view name, Alts... alts) {
  static_assert(std::variant_size_v<V> == sizeof...(Alts), "one alt per variant alternative");
  tagged_desc<V, Alts...> d{std::string(name), std::tuple<Alts...>(std::move(alts)...), {}};
  std::vector<std::string> names;
  // Replaces the "struct Name" text that record() set, because the enumeration's name is not known
  // until here.
  std::apply(
      [&](auto&... a) {
        ((a.rec.expect = "struct variant " + d.name + "::" + a.name, names.push_back(a.name)), ...);
      },
      d.alts);
  d.expected = one_of(names);
  return d;
}

template <class V>
struct untagged_desc {
  std::string name;
};

template <class V>
untagged_desc<V> untagged(std::string_view name) {
  return {std::string(name)};
}

}  // namespace declare

namespace detail {
using namespace declare;

// Turns a run-time index into a tuple position: the fold tests I = 0, 1, 2 and so on, and stops at
// the match. The true after the comma ends the fold even when the read failed; the outcome travels
// in ok.
template <class S, class R, class... F, std::size_t... I>
bool read_member(const record_desc<R, F...>& d, std::size_t idx, const S& v, R& out, std::string& err,
                 std::index_sequence<I...>) {
  bool ok = true;
  ((idx == I ? (ok = codec<typename F::member_type>::read(v, out.*(std::get<I>(d.fields).member), err), true)
             : false) ||
   ...);
  return ok;
}

// Takes a record as an object, matched by key, or as an array, matched by declaration order.
// Object members may come in any order, so missing fields are settled after all members have been
// read.
template <class S, class R, class... F, std::size_t... I>
bool read_record(const record_desc<R, F...>& d, const S& s, R& out, std::string& err, std::index_sequence<I...> seq) {
  constexpr std::size_t N = sizeof...(F);
  if (s.type() == kind::object) {
    std::array<bool, N> seen{};
    const bool ok = s.each_member([&](std::string_view key, const auto& v) {
      std::size_t idx = 0;
      while (idx < N && d.keys[idx] != key) ++idx;
      // An undeclared key is passed over without looking at its value, so extra keys do not fail
      // the read.
      if (idx == N) return true;
      if (seen[idx]) return err = v.fail("duplicate field `" + std::string(key) + "`"), false;
      seen[idx] = true;
      return read_member(d, idx, v, out, err, seq);
    });
    if (!ok) return false;
    // Handles a field whose key never came. The default is tried before the optional case, so an
    // optional field with a default gets that default when absent, while an explicit null still
    // gives none. The reset clears what a member initialiser may have put there.
    auto settle = [&](const auto& f, std::size_t i) {
      if (seen[i]) return true;
      using M = typename std::decay_t<decltype(f)>::member_type;
      if constexpr (std::decay_t<decltype(f)>::has_default)
        f.set_default(out);
      else if constexpr (is_optional<M>::value)
        (out.*(f.member)).reset();
      else
        return err = s.fail("missing field `" + d.keys[i] + "`"), false;
      return true;
    };
    // Stops at the first failure, so the error names the earliest missing field in declaration
    // order.
    return (settle(std::get<I>(d.fields), I) && ...);
  }
  if (s.type() == kind::array) {
    const std::size_t n = s.size();
    auto element = [&](const auto& f, std::size_t i) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      // Unlike the object form, an optional field past the end of the array fails unless it has a
      // default. With fields a, b (defaulted) and c, the input [5] reads a, fills b, then fails at
      // c with "invalid length 2".
      if (i < n) return codec<M>::read(s.item(i), out.*(f.member), err);
      if constexpr (std::decay_t<decltype(f)>::has_default) {
        f.set_default(out);
        return true;
      }
      // The position of the first missing field without a default: past
      // defaulted fields it is more than the element count.
      err = s.fail("invalid length " + std::to_string(i) + ", expected " + d.expect + " with " + std::to_string(N) +
                   (N == 1 ? " element" : " elements"));
      return false;
    };
    if (!(element(std::get<I>(d.fields), I) && ...)) return false;
    // Surplus elements are checked last, so a bad declared element is reported first. N is the
    // index of the first extra one: with two fields, [1, 2, 3] fails at item 2.
    if (n > N) {
      err = S::from_text ? s.fail_at_item(N, "trailing characters")
                         : s.fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
      return false;
    }
    return true;
  }
  err = invalid_type(s, d.expect);
  return false;
}

// The compile-time branch lets write_record ask this of any member type, including those without
// has_value.
template <class M>
bool is_none(const M& m) {
  if constexpr (is_optional<M>::value)
    return !m.has_value();
  else
    return false;
}

template <class J, class R, class... F>
J write_record(const record_desc<R, F...>& d, const R& r) {
  J out = J::object();
  // Must advance for omitted fields too, or the values after them would go under the wrong keys.
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((f.omit && is_none(r.*(f.member))
              ? void(++i)
              : put_member(out, d.keys[i++],
                           codec<typename std::decay_t<decltype(f)>::member_type>::template write<J>(r.*(f.member)))),
         ...);
      },
      d.fields);
  return out;
}

template <class S, class R, class... F>
bool read_desc(const record_desc<R, F...>& d, const S& s, R& out, std::string& err) {
  return read_record(d, s, out, err, std::index_sequence_for<F...>{});
}
template <class J, class R, class... F>
J write_desc(const record_desc<R, F...>& d, const R& v) {
  return write_record<J>(d, v);
}

template <class S, class E>
bool read_desc(const unit_enum_desc<E>& d, const S& s, E& out, std::string& err) {
  // Shared by both forms; at is the source the error is reported against, either the string itself
  // or the value under the key.
  auto by_name = [&](std::string_view name, const auto& at) {
    for (const auto& [value, n] : d.names)
      if (n == name) return out = value, true;
    err = at.fail("unknown variant `" + std::string(name) + "`, expected " + d.expected);
    return false;
  };
  if (s.type() == kind::string) return by_name(s.as_string(), s);
  // The object form of a unit variant is its name with a null value, as in {"follow": null}.
  if (s.type() == kind::object) {
    if (s.size() != 1) return err = s.fail("invalid value: map, expected map with a single key"), false;
    bool ok = false;
    s.each_member([&](std::string_view key, const auto& v) {
      if (!by_name(key, v)) return false;
      if (v.type() != kind::null) return err = invalid_type(v, "unit"), false;
      return ok = true;
    });
    return ok;
  }
  err = invalid_type(s, "string or map");
  return false;
}
template <class J, class E>
J write_desc(const unit_enum_desc<E>& d, const E& v) {
  for (const auto& [value, n] : d.names)
    if (value == v) return J(n);
  // Reached by a value outside the declared list, such as one cast from an integer. Throwing
  // avoids writing a name that could not be read back.
  throw encode_error("undeclared variant of " + d.name);
}

template <class S, class V, class... Alts, std::size_t... I>
bool read_tagged(const tagged_desc<V, Alts...>& d, const S& s, V& out, std::string& err, std::index_sequence<I...>) {
  // value == nullptr: the bare-string form.
  auto pick = [&](std::string_view name, const auto* value, const auto& at) {
    // Kept apart so that a known name whose payload failed keeps its own error; the unknown
    // variant text is written just when no name matched.
    bool found = false, ok = false;
    auto try_one = [&](const auto& a) {
      if (found || a.name != name) return;
      found = true;
      using A = typename std::decay_t<decltype(a)>::type;
      if constexpr (std::decay_t<decltype(a)>::unit) {
        if (value && value->type() != kind::null) {
          err = invalid_type(*value, "unit");
          return;
        }
        out = A{};
        ok = true;
      } else {
        if (!value) {
          err = at.fail("invalid type: unit variant, expected struct variant");
          return;
        }
        // Read into a separate item, so out keeps its old value if the payload fails.
        A item{};
        if (read_desc(a.rec, *value, item, err)) {
          out = std::move(item);
          ok = true;
        }
      }
    };
    (try_one(std::get<I>(d.alts)), ...);
    if (!found) err = at.fail("unknown variant `" + std::string(name) + "`, expected " + d.expected);
    return ok;
  };
  // The typed null pointer tells pick that there is no payload, which suits unit alternatives
  // alone.
  if (s.type() == kind::string) return pick(s.as_string(), static_cast<const S*>(nullptr), s);
  if (s.type() == kind::object) {
    if (s.size() != 1) return err = s.fail("invalid value: map, expected map with a single key"), false;
    bool ok = false;
    s.each_member([&](std::string_view key, const auto& v) { return ok = pick(key, &v, v); });
    return ok;
  }
  err = invalid_type(s, "string or map");
  return false;
}

template <class S, class V, class... Alts>
bool read_desc(const tagged_desc<V, Alts...>& d, const S& s, V& out, std::string& err) {
  return read_tagged(d, s, out, err, std::index_sequence_for<Alts...>{});
}

template <class J, class V, class... Alts>
J write_desc(const tagged_desc<V, Alts...>& d, const V& v) {
  J out;
  // Counting i against this index finds the matching declaration, and the others return at once.
  std::size_t index = v.index();
  std::size_t i = 0;
  auto one = [&](const auto& a) {
    if (i++ != index) return;
    using A = typename std::decay_t<decltype(a)>::type;
    if constexpr (std::decay_t<decltype(a)>::unit) {
      out = J(a.name);
    } else {
      out = J::object();
      put_member(out, a.name, write_record<J>(a.rec, std::get<A>(v)));
    }
  };
  std::apply([&](const auto&... a) { (one(a), ...); }, d.alts);
  return out;
}

// The first alternative that reads wins, so order matters. Undeclared keys are ignored, so an
// alternative needing just a takes {"a": 1, "b": 2} before a later one that needs a and b.
template <class S, class V>
bool read_desc(const untagged_desc<V>& d, const S& s, V& out, std::string& err) {
  // The tries run on this held value, so their errors carry no position; they are dropped, and one
  // general error is reported through s.
  const nlohmann::json held = s.held();
  bool ok = false;
  // Records also read from arrays, so this test is what limits the input to objects.
  if (held.is_object()) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (ok) return;
        using A = std::variant_alternative_t<K, V>;
        A item{};
        std::string ignored;
        if (codec<A>::read(json_source(held), item, ignored)) {
          out = std::move(item);
          ok = true;
        }
      };
      (try_one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
  }
  if (!ok) err = s.fail("data did not match any variant of untagged enum " + d.name);
  return ok;
}

// Writes the alternative through its own codec with no name around it, so reading it back depends
// on the order of alternatives again.
template <class J, class V>
J write_desc(const untagged_desc<V>&, const V& v) {
  return std::visit([](const auto& a) { return codec<std::decay_t<decltype(a)>>::template write<J>(a); }, v);
}

}  // namespace detail

template <class T>
struct codec<T, std::enable_if_t<described<T>>> {
  // Built on first use and then shared by all reads and writes of T; the language makes that first
  // initialisation safe across threads.
  static const auto& desc() {
    static const auto d = json_mapping(tag<T>{});
    return d;
  }
  template <class S>
  static bool read(const S& s, T& out, std::string& err) {
    return detail::read_desc(desc(), s, out, err);
  }
  template <class J>
  static J write(const T& v) {
    return detail::write_desc<J>(desc(), v);
  }
};

}  // namespace corvane::records
