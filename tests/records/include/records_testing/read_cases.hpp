#pragma once
// Tables of read cases for one record: each case is a JSON text and the
// failure it must give ("" when it reads).
//   expect_read_cases<Song>({{R"({"id":"a"})", "missing field `title`"}});
// Value reads must match exactly; text reads add the position, so they must
// start with the expected text.
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::records::testing {

struct ReadCase {
  std::string json;
  std::string error;  // "" when it reads
};

// The decoding failure of `value`, or "" when it reads.
template <class T>
std::string value_error(const nlohmann::json& value) {
  auto r = read_value<T>(value);
  return r ? "" : r.error();
}

// The decoding failure of `text` (with its position), or "" when it reads.
template <class T>
std::string text_error(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? "" : r.error();
}

template <class T>
void expect_read_cases(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = read_value<T>(nlohmann::json::parse(c.json));
    if (c.error.empty())
      EXPECT_TRUE(got.has_value()) << got.error();
    else
      EXPECT_EQ(got ? "(read)" : got.error(), c.error);
  }
}

template <class T>
void expect_text_cases(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_text<T>(c.json);
    if (c.error.empty())
      EXPECT_TRUE(got.has_value()) << got.error();
    else
      EXPECT_TRUE(!got && got.error().starts_with(c.error)) << (got ? "(read)" : got.error());
  }
}

// Both paths: settings come from files (text) and from command arguments (values).
template <class T>
void expect_both_cases(std::initializer_list<ReadCase> cases) {
  expect_read_cases<T>(cases);
  expect_text_cases<T>(cases);
}

}  // namespace corvane::records::testing
