// The back end reads every case of the shared table (tests/data/field-rules.json)
// as the window's fields do (ui/src/shared/fieldRules.test.ts reads the same file).
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rules/rules.hpp"

namespace corvane::rules {
namespace {

const Rule* find_rule(std::string_view key) {
  for (const auto& rule : all())
    if (rule.key == key) return &rule;
  return nullptr;
}

TEST(FieldRules, EveryCaseReadsAsTheWindowReadsIt) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/field-rules.json");
  ASSERT_TRUE(in) << "field-rules.json missing";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto key = c.at("rule").get<std::string>();
    const Rule* rule = find_rule(key);
    ASSERT_NE(rule, nullptr) << "no rule " << key;
    std::expected<std::string, std::string> got;
    if (c.contains("number") && c.at("number").is_number_float()) {
      auto n = read(*rule, c.at("number").get<double>());
      got = n ? std::expected<std::string, std::string>(fmt::format("{}", *n)) : std::unexpected(n.error());
    } else if (c.contains("number")) {
      auto n = read(*rule, c.at("number").get<std::int64_t>());
      got = n ? std::expected<std::string, std::string>(std::to_string(*n)) : std::unexpected(n.error());
    } else {
      got = read(*rule, c.at("text").get<std::string>());
    }
    const auto shown = c.dump();
    if (c.contains("kept")) {
      ASSERT_TRUE(got.has_value()) << shown << " refused: " << got.error();
      EXPECT_EQ(*got, c.at("kept").get<std::string>()) << shown;
    } else {
      ASSERT_FALSE(got.has_value()) << shown << " kept as " << *got;
      EXPECT_EQ(got.error(), c.at("refused").get<std::string>()) << shown;
    }
  }
}

// What a rule refuses is a change: a value the record already holds passes as it is.
TEST(FieldRules, AStoredValuePassesUnchangedAndAChangeIsRead) {
  const std::string stored_name(300, 'x');
  const std::uint32_t stored_minutes = 99999;
  struct Case {
    std::string name;
    std::uint32_t minutes;
    std::optional<std::string> refusal;
  };
  for (const auto& c : std::vector<Case>{
           {stored_name, stored_minutes, std::nullopt},
           {" " + stored_name + " ", stored_minutes, std::nullopt},
           {stored_name + "x", stored_minutes, "Up to 40 characters, this has 301"},
           {stored_name, stored_minutes - 1, "Enter a whole number from 1 to 10080"},
           {" Raid ", 30, std::nullopt},
       }) {
    auto name = c.name;
    auto minutes = c.minutes;
    Reader r;
    r.text(name, hook_name, &stored_name).number(minutes, stream_minutes, &stored_minutes);
    EXPECT_EQ(r.refusal(), c.refusal) << c.name.size() << " " << c.minutes;
    if (!c.refusal) {
      EXPECT_EQ(name, c.name.size() > 100 ? stored_name : "Raid");
    }
  }
  // Read from its file: said, not changed, and every value read.
  auto name = " " + stored_name;
  std::uint32_t minutes = 0;
  auto noting = Reader::noting("a test record");
  noting.text(name, hook_name).number(minutes, stream_minutes);
  EXPECT_EQ(noting.refusal(), std::nullopt);
  EXPECT_EQ(name, " " + stored_name);
}

// A text of several lines keeps its line breaks; anything else a name refuses is refused.
TEST(FieldRules, ATextOfSeveralLinesKeepsItsLineBreaks) {
  struct Case {
    std::string text;
    std::optional<std::string> refusal;
  };
  for (const auto& c : std::vector<Case>{{"Hi {user}!\nWelcome", std::nullopt},
                                         {"a\tb", std::string(control_error)},
                                         {"a\rb", std::string(control_error)},
                                         {std::string(250, 'x') + "\n" + std::string(250, 'x'),
                                          "Up to 500 characters, this has 501"}}) {
    std::string value = c.text;
    Reader r;
    r.lines(value, command_response);
    EXPECT_EQ(r.refusal(), c.refusal) << c.text;
    EXPECT_EQ(value, c.text);  // kept as typed, or left as it was
  }
}

// A decimal's bounds pass and one step past either is refused, as a 32-bit value
// and as a 64-bit one; what is no number at all is within no range.
TEST(FieldRules, ADecimalTakesItsBoundsAndNotOneStepPast) {
  auto both = [](const Rule& rule, auto min, auto max) {
    using N = decltype(min);
    const N inf = std::numeric_limits<N>::infinity();
    for (N n : {min, max}) EXPECT_TRUE(read(rule, n).has_value()) << rule.key << " " << n;
    for (N n : {std::nextafter(min, -inf), std::nextafter(max, inf), std::numeric_limits<N>::quiet_NaN(), inf, -inf})
      EXPECT_FALSE(read(rule, n).has_value()) << rule.key << " " << n;
  };
  for (const Rule* rule : {&fraction, &voice_pitch, &bubble_seconds, &zoom_level, &follow_speed}) {
    const auto& d = std::get<Decimal>(rule->form);
    both(*rule, d.min, d.max);
    both(*rule, static_cast<float>(d.min), static_cast<float>(d.max));
  }
  EXPECT_FALSE(std::signbit(*read(fraction, -0.0)));
  EXPECT_FALSE(std::signbit(*read(fraction, -0.0f)));
}

TEST(FieldRules, KeysAreUnique) {
  for (std::size_t i = 0; i < all().size(); ++i)
    for (std::size_t j = i + 1; j < all().size(); ++j) EXPECT_NE(all()[i].key, all()[j].key);
}

}  // namespace
}  // namespace corvane::rules
