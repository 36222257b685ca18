#include "commands/obs/obs_message.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include "records/uuid.hpp"

namespace corvane::obs {

namespace {

std::string sha256_base64(std::string_view a, std::string_view b) {
  std::string input;
  input.reserve(a.size() + b.size());
  input.append(a).append(b);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> out{};
  int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::int32_t, std::string> read_op(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32", u));
      return static_cast<std::int32_t>(u);
    }
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32", i));
    return static_cast<std::int32_t>(i);
  }
  return std::unexpected(fmt::format("invalid type: {}, expected i32", type_name(v)));
}

}  // namespace

std::string obs_auth_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  return sha256_base64(sha256_base64(password, salt), challenge);
}

std::string make_request_id() { return records::new_uuid_v4(); }

std::string write_obs_message(const ObsMessage& message) {
  // nlohmann's objects keep their keys sorted, which is the order wanted
  // inside `d`; the envelope itself is written by hand to put "op" first.
  return fmt::format("{{\"op\":{},\"d\":{}}}", message.op, message.d.dump());
}

namespace {

// nlohmann's tree built from a lexer's events as nlohmann's own builder
// builds it (the last copy of a repeated key kept), noting a top-level "op" or
// "d" given twice. A container's members wait on stacks the thread keeps from
// one message to the next and move into it once it ends, so an array is
// allocated once at its size instead of grown (GetVersion's 141 names took 9
// allocations, 3 of them large enough to make glibc's allocator merge all its
// small free blocks first).
class EnvelopeReader {
 public:
  explicit EnvelopeReader(json& root) : root_(root), stacks_(thread_stacks()) { stacks_.clear(); }
  EnvelopeReader(const EnvelopeReader&) = delete;
  EnvelopeReader& operator=(const EnvelopeReader&) = delete;
  ~EnvelopeReader() { stacks_.release(); }

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(json::number_integer_t i) { return put(i); }
  bool number_unsigned(json::number_unsigned_t u) { return put(u); }
  bool number_float(json::number_float_t d, const std::string&) { return put(d); }
  bool string(std::string& s) { return put(s); }
  bool binary(json::binary_t& b) { return put(json::binary(std::move(b))); }
  bool start_object(std::size_t) {
    stacks_.open.push_back({stacks_.values.size(), stacks_.keys.size()});
    return true;
  }
  bool key(std::string& k) {
    if (stacks_.open.size() == 1 && duplicate.empty()) {
      if (k == "op" && std::exchange(seen_op_, true)) duplicate = k;
      if (k == "d" && std::exchange(seen_d_, true)) duplicate = k;
    }
    stacks_.keys.push_back(k);
    return true;
  }
  bool end_object() {
    const Open at = stacks_.open.back();
    stacks_.open.pop_back();
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    for (std::size_t v = at.values, k = at.keys; v < stacks_.values.size(); ++v, ++k)
      members.insert_or_assign(std::move(stacks_.keys[k]), std::move(stacks_.values[v]));
    stacks_.values.resize(at.values);
    stacks_.keys.resize(at.keys);
    return put(std::move(object));
  }
  bool start_array(std::size_t) {
    stacks_.open.push_back({stacks_.values.size(), stacks_.keys.size()});
    return true;
  }
  bool end_array() {
    const Open at = stacks_.open.back();
    stacks_.open.pop_back();
    json array = json::array();
    auto& items = array.get_ref<json::array_t&>();
    items.reserve(stacks_.values.size() - at.values);
    for (std::size_t v = at.values; v < stacks_.values.size(); ++v) items.push_back(std::move(stacks_.values[v]));
    stacks_.values.resize(at.values);
    return put(std::move(array));
  }
  // nlohmann's parse reports its refusal here; thrown as its builder throws it.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

  std::string duplicate;

 private:
  struct Open {
    std::size_t values;  // where its members begin on the stacks
    std::size_t keys;
  };
  struct Stacks {
    std::vector<json> values;
    std::vector<std::string> keys;
    std::vector<Open> open;
    void clear() {
      values.clear();
      keys.clear();
      open.clear();
    }
    // Emptied for the next message; what one very large message took is not kept.
    void release() {
      clear();
      constexpr std::size_t kKept = 4096;
      if (values.capacity() > kKept) std::vector<json>().swap(values);
      if (keys.capacity() > kKept) std::vector<std::string>().swap(keys);
      if (open.capacity() > kKept) std::vector<Open>().swap(open);
    }
  };
  static Stacks& thread_stacks() {
    thread_local Stacks stacks;
    return stacks;
  }

  template <class V>
  bool put(V&& v) {
    if (stacks_.open.empty()) root_ = json(std::forward<V>(v));
    else stacks_.values.emplace_back(std::forward<V>(v));
    return true;
  }

  json& root_;
  Stacks& stacks_;
  bool seen_op_ = false;
  bool seen_d_ = false;
};

// Boost.JSON's lexer feeding the same tree builder: a large answer
// (GetVersion's 3 KB) reads several times faster than with nlohmann's lexer.
// It hands on exactly what nlohmann's would: an integer without a sign as
// unsigned, a fraction read again from its text (correctly rounded); what it
// refuses or is unsure of (a lone surrogate, a deep nesting, an overflowing
// number, a byte order mark) is left to nlohmann's own parse, which then
// decides, with its own error text.
class FastLexer {
 public:
  explicit FastLexer(EnvelopeReader& to) : to_(to) {}

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return to_.start_object(std::size_t(-1)); }
  bool on_object_end(std::size_t, error_code&) { return to_.end_object(); }
  bool on_array_begin(error_code&) { return to_.start_array(std::size_t(-1)); }
  bool on_array_end(std::size_t, error_code&) { return to_.end_array(); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return to_.key(whole(s)); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return to_.string(whole(s)); }
  bool on_number_part(string_view s, error_code&) { return part(s); }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    const bool negative = (text_.empty() ? s : string_view(text_)).starts_with('-');
    text_.clear();
    return negative ? to_.number_integer(i) : to_.number_unsigned(static_cast<std::uint64_t>(i));
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    text_.clear();
    return to_.number_unsigned(u);
  }
  bool on_double(double, string_view s, error_code& ec) {
    std::string& t = whole(s);
    double d = 0;
    const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (err != std::errc{} || end != t.data() + t.size() || !std::isfinite(d)) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    return to_.number_float(d, t);
  }
  bool on_bool(bool b, error_code&) { return to_.boolean(b); }
  bool on_null(error_code&) { return to_.null(); }
  bool on_comment_part(string_view, error_code&) { return false; }
  bool on_comment(string_view, error_code&) { return false; }

 private:
  bool part(string_view s) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The text so far and `last`; empty again for the next one once used.
  std::string& whole(string_view last) {
    if (text_.empty()) scratch_.assign(last.data(), last.size());
    else {
      scratch_.swap(text_);
      scratch_.append(last.data(), last.size());
      text_.clear();
    }
    return scratch_;
  }

  EnvelopeReader& to_;
  std::string text_;
  std::string scratch_;
};

bool read_fast(std::string_view text, json& value, std::string& duplicate) {
  EnvelopeReader reader(value);
  boost::json::basic_parser<FastLexer> parser(boost::json::parse_options{}, reader);
  boost::json::error_code ec;
  const auto used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return false;
  duplicate = std::move(reader.duplicate);
  return true;
}

}  // namespace

std::expected<ObsMessage, std::string> read_obs_message(std::string_view text) {
  json value;
  std::string duplicate;
  if (!read_fast(text, value, duplicate)) {
    value = json();
    EnvelopeReader reader(value);
    try {
      json::sax_parse(text, &reader);
    } catch (const json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    duplicate = std::move(reader.duplicate);
  }
  if (value.is_object()) {
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    auto op_it = value.find("op");
    if (op_it == value.end()) return std::unexpected(std::string("missing field `op`"));
    auto d_it = value.find("d");
    if (d_it == value.end()) return std::unexpected(std::string("missing field `d`"));
    auto op_value = read_op(*op_it);
    if (!op_value) return std::unexpected(op_value.error());
    return ObsMessage{*op_value, std::move(*d_it)};
  }
  if (value.is_array()) {
    if (value.size() < 2)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct OBSMessage with 2 elements", value.size()));
    if (value.size() > 2) return std::unexpected(fmt::format("trailing elements: invalid length {}, expected 2", value.size()));
    auto op_value = read_op(value[0]);
    if (!op_value) return std::unexpected(op_value.error());
    return ObsMessage{*op_value, std::move(value[1])};
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct OBSMessage", type_name(value)));
}

json identify_data(const std::optional<std::string>& authentication) {
  json d = json::object();
  if (authentication) d["authentication"] = *authentication;
  d["eventSubscriptions"] = kEventSubscriptions;
  d["rpcVersion"] = 1;
  return d;
}

json request_data(std::string_view request_type, std::string_view request_id, const std::optional<json>& data) {
  json d = json::object();
  if (data) d["requestData"] = *data;
  d["requestId"] = request_id;
  d["requestType"] = request_type;
  return d;
}

std::string debug_form(const ObsMessage& message) {
  return fmt::format("OBSMessage {{ op: {}, d: {} }}", message.op, message.d.dump());
}

}  // namespace corvane::obs
