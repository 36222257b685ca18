// The reading and writing rules every record follows, on small test records.
#include <gtest/gtest.h>

#include <functional>

#include "records/codec.hpp"
#include "records/helix.hpp"
#include "records/items.hpp"
#include "records_testing/round_trip.hpp"

namespace probe {
namespace records = corvane::records;
using namespace records::declare;

// The nested record. Its 8-bit `level` lets the tables test range errors with small numbers such
// as 256 and -1.
struct Inner {
  std::string name;
  std::uint8_t level = 0;
  bool operator==(const Inner&) const = default;
};
// Mappings sit in the namespace of the type they describe, so that argument-dependent lookup
// through `tag` finds them from the codec's templates. The order of the fields matters: it is the
// order of writing and the position in the array form.
inline auto json_mapping(records::tag<Inner>) {
  return record<Inner>("Inner", key_style::snake_case, field("name", &Inner::name), field("level", &Inner::level));
}

enum class Step { switch_scene, wait };
// The names in this list, in this order, also form the "expected ... or ..." part of the unknown
// variant error.
inline auto json_mapping(records::tag<Step>) {
  return unit_enum<Step>("Step", {{Step::switch_scene, "switch_scene"}, {Step::wait, "wait"}, });
}

// Required, optional, required nested list, defaulted flag.
struct Probe {
  std::string title;
  // An absent key and null both read as none. Because the mapping does not say `omit_none`, none
  // is written as null, not left out.
  std::optional<std::uint32_t> count;
  std::vector<Inner> items;
  // The initializer differs from the mapping's default on purpose for these tests: a `Probe{}`
  // made in code holds false, while a text without the key reads as true.
  bool enabled = false;
  bool operator==(const Probe&) const = default;
};
inline auto json_mapping(records::tag<Probe>) {
  return record<Probe>("Probe", key_style::snake_case, field("title", &Probe::title), field("count", &Probe::count),
                       field("items", &Probe::items), field("enabled", &Probe::enabled, default_to(true)));
}

// Covers what `Probe` does not: camelCase keys, a float, an optional that is left out when none, a
// map, a list of fixed length and an enum.
struct Styled {
  bool dark_mode = true;
  // Zero holds only for a `Styled` made in code; reading without the key gives the mapping's 20.
  float duck_volume = 0;
  std::optional<std::string> hotkey;
  std::map<std::string, std::uint32_t> wins;
  std::array<std::int32_t, 2> pair{};
  Step step = Step::wait;
  bool operator==(const Styled&) const = default;
};
// Every field has a default or may be absent, so even `{}` reads. Keys are derived from the names
// given here, `dark_mode` becoming `darkMode`.
inline auto json_mapping(records::tag<Styled>) {
  return record<Styled>("Styled", key_style::camel_case, field("dark_mode", &Styled::dark_mode, default_to(true)),
                        field("duck_volume", &Styled::duck_volume, default_to(20.0f)),
                        field("hotkey", &Styled::hotkey, omit_none), field("wins", &Styled::wins, default_init),
                        field("pair", &Styled::pair, default_init), field("step", &Styled::step, default_to(Step::wait)));
}

// A defaulted field before a required one.
struct Gap {
  std::string a;
  bool b = true;
  std::string c;
  bool operator==(const Gap&) const = default;
};
// In array form `c` cannot be reached without giving `b`, so the default of `b` helps only when
// the record is read from an object.
inline auto json_mapping(records::tag<Gap>) {
  return record<Gap>("Gap", key_style::snake_case, field("a", &Gap::a), field("b", &Gap::b, default_to(true)),
                     field("c", &Gap::c));
}

// An alternative without fields is written as its bare name, where `Check` becomes an object with
// one key.
struct NotStarted {
  bool operator==(const NotStarted&) const = default;
};
struct Check {
  std::string color;
  bool operator==(const Check&) const = default;
};
using Status = std::variant<NotStarted, Check>;
// The first text is the prefix in messages such as `Status::Check`; the alternative names are what
// appears in the JSON.
inline auto json_mapping(records::tag<Status>) {
  return tagged<Status>("Status", alt<NotStarted>("NotStarted"), alt<Check>("Check", field("color", &Check::color)));
}

struct Success {
  Inner success;
  bool operator==(const Success&) const = default;
};
inline auto json_mapping(records::tag<Success>) {
  return record<Success>("Success", key_style::snake_case, field("success", &Success::success));
}
struct Failure {
  std::string error;
  bool operator==(const Failure&) const = default;
};
inline auto json_mapping(records::tag<Failure>) {
  return record<Failure>("Failure", key_style::snake_case, field("error", &Failure::error));
}
using Reply = std::variant<Success, Failure>;
// Nothing in the JSON names the alternative, so the shape decides, and the order in `Reply`
// settles texts that fit both. The name given here, not the C++ one, appears in the error.
inline auto json_mapping(records::tag<Reply>) { return untagged<Reply>("LinkResponse"); }

}  // namespace probe

namespace {
using namespace corvane::records;
using probe::Probe;

// Reads `text` both as text and as a held value; "" means it must succeed.
template <class T>
void expect_read(const char* text, const std::string& value_error, const std::string& text_error) {
  // Names the JSON text in each failure, since many rows share these few expectations.
  SCOPED_TRACE(text);
  auto from_text = read_text<T>(text);
  // The JSON library parses this side before the codec sees it. It keeps the last of two equal
  // keys, which is why a repeated field can fail as text and still read as a value.
  auto from_value = read_value<T>(nlohmann::json::parse(text));
  // On a mismatch a successful read is shown as "(read)", so `error()` is not called on a result
  // that holds a value.
  if (text_error.empty())
    EXPECT_TRUE(from_text.has_value()) << from_text.error();
  else
    EXPECT_EQ(from_text ? "(read)" : from_text.error(), text_error);
  if (value_error.empty())
    EXPECT_TRUE(from_value.has_value()) << from_value.error();
  else
    EXPECT_EQ(from_value ? "(read)" : from_value.error(), value_error);
}

// For most rows the two errors differ only by position. A repeated key and an overlong array are
// the exceptions: the text reader stops at the spot, while the value reader judges the finished
// value.
struct Row {
  const char* text;
  std::string value_error;  // "" when it reads
  std::string text_error;   // same as value_error plus the position
};

TEST(RecordReading, RulesTable) {
  // Columns count from 1 and usually name the last character read. In `{"count":1}` the missing
  // title is noticed at the closing brace, column 11; in the row with level 256 the number ends at
  // column 45. The overlong array fails at column 15, the comma after its fourth element.
  const Row rows[] = {
      // the kind of a record
      {"5", "invalid type: integer `5`, expected struct Probe",
       "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      // undeclared keys are skipped; an absent optional is none; a default applies when absent
      {R"({"title":"a","items":[],"Title":5,"extra":{"x":[1]}})", "", ""},
      // the first missing required key in declaration order
      {R"({"count":1})", "missing field `title`", "missing field `title` at line 1 column 11"},
      // a bad member is reported before missing keys
      {R"({"count":"1"})", R"(invalid type: string "1", expected u32)",
       R"(invalid type: string "1", expected u32 at line 1 column 12)"},
      // null for a defaulted flag is a wrong type, not the default
      {R"({"title":"a","items":[],"enabled":null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 38"},
      // a declared key twice: the value keeps the last, text fails
      {R"({"title":"a","title":"b","items":[]})", "", "duplicate field `title` at line 1 column 24"},
      // nested errors come up unchanged
      {R"({"title":"a","items":[{"name":"x","level":256}]})", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 45"},
      {R"({"title":"a","items":[{"name":"x","level":-1}]})", "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8 at line 1 column 44"},
      {R"({"title":"a","items":[{"name":"x","level":1.5}]})", "invalid type: floating point `1.5`, expected u8",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 45"},
      {R"({"title":"a","items":[{"name":"x","level":1e2}]})", "invalid type: floating point `100.0`, expected u8",
       "invalid type: floating point `100.0`, expected u8 at line 1 column 45"},
      {R"({"title":"a","count":4294967296,"items":[]})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"title":true,"items":[]})", "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"title":"a","items":{}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 23"},
      // the array form: an optional field is still a position; a trailing default may be left off
      {R"(["a",null,[]])", "", ""},
      {R"(["a"])", "invalid length 1, expected struct Probe with 4 elements",
       "invalid length 1, expected struct Probe with 4 elements at line 1 column 5"},
      {R"(["a",1,[],true,5])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 15"},
      // whitespace around the value
      {" \t\r\n{\"title\":\"a\",\"items\":[]} \n", "", ""},
  };
  for (const auto& row : rows) expect_read<Probe>(row.text, row.value_error, row.text_error);
  // past a defaulted field, the length error names the missing field's position
  expect_read<probe::Gap>(R"(["x"])", "invalid length 2, expected struct Gap with 3 elements",
                          "invalid length 2, expected struct Gap with 3 elements at line 1 column 5");
}

TEST(RecordReading, UnitEnumForms) {
  // A variant may be a string or an object with exactly one key whose value is null. Names are
  // compared with case, and an empty object and one with two keys give the same error.
  const Row rows[] = {
      {R"("wait")", "", ""},
      {R"({"wait":null})", "", ""},
      {R"("Wait")", "unknown variant `Wait`, expected `switch_scene` or `wait`",
       "unknown variant `Wait`, expected `switch_scene` or `wait` at line 1 column 6"},
      {R"({"wait":1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"wait":null,"switch_scene":null})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 33"},
      {R"(5)", "invalid type: integer `5`, expected string or map",
       "invalid type: integer `5`, expected string or map at line 1 column 1"},
  };
  for (const auto& row : rows) expect_read<probe::Step>(row.text, row.value_error, row.text_error);
}

TEST(RecordReading, VariantsWithData) {
  // The fields of `Check` may come as an object or by position in an array. The bare name is
  // enough only for an alternative without fields.
  const Row rows[] = {
      {R"("NotStarted")", "", ""},
      {R"({"Check":{"color":"White"}})", "", ""},
      {R"({"Check":["White"]})", "", ""},
      {R"({"Check":5})", "invalid type: integer `5`, expected struct variant Status::Check",
       "invalid type: integer `5`, expected struct variant Status::Check at line 1 column 10"},
      {R"({"Check":[]})", "invalid length 0, expected struct variant Status::Check with 1 element",
       "invalid length 0, expected struct variant Status::Check with 1 element at line 1 column 11"},
      {R"("Check")", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant at line 1 column 7"},
  };
  for (const auto& row : rows) expect_read<probe::Status>(row.text, row.value_error, row.text_error);
  // The table checks only that reading succeeds, so this one also compares the alternative and its
  // content.
  EXPECT_EQ(read_value<probe::Status>(nlohmann::json::parse(R"({"Check":{"color":"Black"}})")).value(),
            probe::Status(probe::Check{"Black"}));
}

TEST(RecordReading, Untagged) {
  // Both keys are present. `Success` is tried first and skips the undeclared `error`, so it wins
  // although `error` comes first in the text.
  auto ok = read_text<probe::Reply>(R"({"error":"x","success":{"name":"n","level":2}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, probe::Reply(probe::Success{{"n", 2}}));
  EXPECT_EQ(read_text<probe::Reply>(R"({"error":"bad"})").value(), probe::Reply(probe::Failure{"bad"}));
  // The second row would read as a `Success` by position on its own, but an untagged choice
  // accepts only the object form. The position is the end of the whole value, since the
  // alternatives must all have been refused first.
  const Row rows[] = {
      {R"({"other":1})", "data did not match any variant of untagged enum LinkResponse",
       "data did not match any variant of untagged enum LinkResponse at line 1 column 11"},
      {R"([{"name":"n","level":2}])", "data did not match any variant of untagged enum LinkResponse",
       "data did not match any variant of untagged enum LinkResponse at line 1 column 24"},
  };
  for (const auto& row : rows) expect_read<probe::Reply>(row.text, row.value_error, row.text_error);
}

TEST(RecordReading, KeyStyleFixedListsAndMaps) {
  // DarkMode is not darkMode: it is ignored and the default applies.
  auto s = read_text<probe::Styled>(R"({"DarkMode":false,"duckVolume":3,"wins":{"a":1,"a":2},"pair":[1,-2]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->dark_mode);
  // A whole number is accepted for a float field.
  EXPECT_EQ(s->duck_volume, 3.0f);
  // A repeated name in a map is data, so the later value replaces the earlier one, even in text,
  // where a repeated declared field is an error.
  EXPECT_EQ(s->wins.at("a"), 2u);  // a map name given twice keeps the last value
  EXPECT_EQ(s->pair[1], -2);
  // A fixed list must have its exact length; a short one is not filled up with zeros.
  EXPECT_EQ(read_value<probe::Styled>(nlohmann::json::parse(R"({"pair":[1]})")).error(),
            "invalid length 1, expected an array of length 2");
  // The value fits a double but is beyond the largest float, about 3.4e38, so the range is checked
  // against the field's own type instead of storing infinity.
  EXPECT_EQ(read_value<probe::Styled>(nlohmann::json::parse(R"({"duckVolume":1e39})")).error(),
            "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32");
}

TEST(RecordReading, TextSyntaxAndDepth) {
  // Builds only brackets, so the column of the failure equals the depth reached.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_text<nlohmann::json>(nested(128)));
  // 128 levels are the limit; the 129th opening bracket fails as soon as it is read.
  EXPECT_EQ(read_text<nlohmann::json>(nested(129)).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(read_text<Probe>("").error(), "EOF while parsing a value at line 1 column 0");
  // The empty object also lacks the required `title`, but the stray text after it is what gets
  // reported.
  EXPECT_EQ(read_text<Probe>("{} x").error(), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_text<Probe>("{\"title\":\"a\",}").error(), "trailing comma at line 1 column 14");
  // The line break raises the line number and restarts the columns: the key ends at 7, the space
  // is 8, and the digit standing where the colon belongs is 9.
  EXPECT_EQ(read_text<Probe>("{\n\"title\" 1}").error(), "expected `:` at line 2 column 9");
  // The byte 0xff cannot occur in UTF-8, and the error points at it, just after the opening quote.
  EXPECT_EQ(read_text<std::string>("\"\xff\"").error(), "invalid unicode code point at line 1 column 2");
  // The two escapes are a surrogate pair and must be joined into one four-byte character, not
  // encoded separately.
  EXPECT_EQ(read_text<std::string>(R"("\ud83d\ude00")").value(), "\xF0\x9F\x98\x80");
  // Too large for a double however it is written; too small reads as zero.
  const std::string huge_with_negative_exponent = "1" + std::string(400, '0') + "e-1";
  // Neither the exponent's sign nor the leading digits decide alone: 1 with 400 zeros and e-1 is
  // still 1e399, and so is 0. with 400 zeros followed by 1e800. The error column is the last
  // character of the number.
  for (const std::string& text : {std::string("1e400"), std::string("-1e400"), huge_with_negative_exponent,
                                  "0." + std::string(400, '0') + "1e800"})
    EXPECT_EQ(read_text<double>(text).error(), "number out of range at line 1 column " + std::to_string(text.size()))
        << text;
  // The same in the other direction: 1 with 400 zeros and e-800 is 1e-400, below the smallest
  // double. The last exponent does not even fit 64 bits and must not wrap. The negative case
  // passes as well, since -0.0 equals 0.0.
  for (const std::string& text : {std::string("1e-400"), std::string("-1e-400"), std::string("0.0000001e-320"),
                                  "1" + std::string(400, '0') + "e-800", std::string("1e-99999999999999999999")})
    EXPECT_EQ(read_text<double>(text).value(), 0.0) << text;
  // One above the 64-bit maximum no longer fits an integer and is held as a double. The error is
  // therefore a wrong type, shown in rounded form, while 4294967296 for a u32 stays an integer and
  // is out of range.
  EXPECT_EQ(read_text<std::uint64_t>("18446744073709551616").error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
}

TEST(RecordWriting, DeclarationOrderPrettyAndSortedValue) {
  Probe p{"t", std::nullopt, {{"x", 1}}, true};
  // Fields follow the mapping's order, and the empty optional is written as null.
  EXPECT_EQ(write_compact(p), R"({"title":"t","count":null,"items":[{"name":"x","level":1}],"enabled":true})");
  EXPECT_EQ(write_pretty(p),
            "{\n  \"title\": \"t\",\n  \"count\": null,\n  \"items\": [\n    {\n      \"name\": \"x\",\n"
            "      \"level\": 1\n    }\n  ],\n  \"enabled\": true\n}");
  // The held form sorts keys by name, because the JSON library keeps its objects in a sorted map,
  // so declaration order is lost here.
  EXPECT_EQ(write_value(p).dump(), R"({"count":null,"enabled":true,"items":[{"level":1,"name":"x"}],"title":"t"})");
  // An empty list stays `[]` on one line. `enabled` is false, because writing uses the member's
  // value and not the default for reading.
  EXPECT_EQ(write_pretty(Probe{}), "{\n  \"title\": \"\",\n  \"count\": null,\n  \"items\": [],\n  \"enabled\": false\n}");
}

TEST(RecordWriting, OmitNoneEnumsAndFloats) {
  probe::Styled s;
  // As a double this float is about 0.85000002; the writer has to print the shortest text that
  // reads back to the same float.
  s.duck_volume = 0.85f;
  // `hotkey` is left out entirely, where the optional in `Probe` is written as null.
  EXPECT_EQ(write_compact(s), R"({"darkMode":true,"duckVolume":0.85,"wins":{},"pair":[0,0],"step":"wait"})");
  s.hotkey = "F1";
  // A whole float keeps its ".0", so a reader can tell it from an integer.
  s.duck_volume = 3;
  EXPECT_EQ(write_compact(s), R"({"darkMode":true,"duckVolume":3.0,"hotkey":"F1","wins":{},"pair":[0,0],"step":"wait"})");
  EXPECT_EQ(write_compact(probe::Status(probe::Check{"White"})), R"({"Check":{"color":"White"}})");
  EXPECT_EQ(write_compact(probe::Status(probe::NotStarted{})), R"("NotStarted")");
  EXPECT_EQ(write_compact(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(write_compact(std::string("a\"\n\x01")), R"("a\"\n\u0001")");
  // JSON has no way to write infinity or NaN. The writers throw instead of putting null in place
  // of the number.
  s.duck_volume = std::numeric_limits<float>::infinity();
  EXPECT_THROW(write_pretty(s), encode_error);
  EXPECT_THROW(write_value(std::nan("")), encode_error);
}

// A held value given up for a reply writes as its copy would: every byte,
// key order included, and every value's kind (a listener's id is unsigned).
TEST(RecordWriting, AHeldValueGivenUpWritesAsItsCopy) {
  // One value of each kind, including the largest unsigned integer, negative zero, binary data and
  // nested objects whose keys are not in sorted order.
  const nlohmann::json values[] = {
      nullptr, true, 0, -7, 18446744073709551615u, -0.0, 1.5, "",
      std::string(100, 'x') + "\u00e9\u0001",
      nlohmann::json::array(), nlohmann::json::object(), nlohmann::json::binary({1, 2}),
      nlohmann::json::parse(R"({"zeta":[1,-1,2.5,"s",null,{"b":{},"a":[]}],"alpha":{"y":true,"x":"v"},"":0})"),
  };
  // Equal text does not prove equal kinds: a signed and an unsigned 5 both print as 5. This walks
  // the two values side by side and compares the kind at every level. It is a `std::function` so
  // that it can call itself by name.
  std::function<void(const ordered_json&, const ordered_json&)> same_kinds = [&](const ordered_json& a,
                                                                                  const ordered_json& b) {
    // A fatal assertion returns from the function it stands in, so it needs a void return type,
    // and it stops the walk before values of different shape are compared.
    ASSERT_EQ(a.type(), b.type()) << b.dump();
    if (a.is_structured())
      for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end(); ++i, ++j) same_kinds(*i, *j);
  };
  for (const auto& v : values) {
    const ordered_json copy(v);
    // Gives up a temporary, so `v` itself stays intact.
    const ordered_json moved = write_ordered(nlohmann::json(v));
    EXPECT_EQ(moved.dump(), copy.dump());
    same_kinds(moved, copy);
  }
}

// One damaged item costs only itself, and says where it was.
TEST(RecordItems, BadItemsAreSkippedWithTheirIndex) {
  // The level 300 does not fit 8 bits, so only the middle item is refused.
  auto list = read_items<probe::Inner>(R"([{"name":"a","level":1},{"name":"b","level":300},{"name":"c","level":3}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 2u);
  // Later items move up, so "c" is now at index 1. The skipped message keeps the index from the
  // source, where "b" was also 1.
  EXPECT_EQ(list->items[1].name, "c");
  ASSERT_EQ(list->skipped.size(), 1u);
  EXPECT_TRUE(list->skipped[0].starts_with("item 1: ")) << list->skipped[0];
  // Skipping applies to items only: a text that is not a list, or is broken JSON, fails as a
  // whole.
  EXPECT_FALSE(read_items<probe::Inner>(R"({"name":"a"})"));
  EXPECT_FALSE(read_items<probe::Inner>("[{"));

  // As a field type the list drops bad items without reporting them; here the second item lacks
  // its required name.
  auto held = read_value<skipping_list<probe::Inner>>(nlohmann::json::parse(R"([{"name":"x","level":2},{"id":"episode"}])"));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, (skipping_list<probe::Inner>{{"x", 2}}));
  EXPECT_FALSE(read_value<skipping_list<probe::Inner>>(nlohmann::json::object()));
}

// A Helix reply: only `data` is read, paging ignored; the envelope's name is
// the one error texts give.
TEST(RecordHelix, EnvelopeReadsDataOnly) {
  using Envelope = helix_envelope<probe::Inner, "InnerResponse">;
  auto page = read_text<Envelope>(R"({"data":[{"name":"a","level":1}],"pagination":{"cursor":"x"},"total":9})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->data, (std::vector<probe::Inner>{{"a", 1}}));
  EXPECT_EQ(read_value<Envelope>(nlohmann::json::object()).error(), "missing field `data`");
  // The envelope follows the record rules, so an array is read by position and an empty one lacks
  // its single element. The error carries the name given as the template argument.
  EXPECT_EQ(read_value<Envelope>(nlohmann::json::array()).error(),
            "invalid length 0, expected struct InnerResponse with 1 element");
  EXPECT_EQ(read_value<Envelope>(nlohmann::json(5)).error(), "invalid type: integer `5`, expected struct InnerResponse");
}

// Every field differs from both its initializer and its mapping default, so a field lost on the
// way would show as a difference. 0.1f has no exact binary form, so it also needs the shortest
// text to read back to the same float.
probe::Styled sample_styled() {
  probe::Styled s;
  s.dark_mode = false;
  s.duck_volume = 0.1f;
  s.hotkey = "Control+F";
  s.wins = {{"b", 3}, {"a", 4}};
  s.pair = {-7, 9};
  s.step = probe::Step::switch_scene;
  return s;
}
// The `Probe` sample follows the same idea: 255 is the top of the 8-bit range, and `enabled` is
// false where an absent key would read as true.
CORVANE_ROUND_TRIP(Styled, sample_styled())
CORVANE_ROUND_TRIP(Probe, Probe{"t", 7, {{"x", 255}}, false})

}  // namespace
