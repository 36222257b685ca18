#pragma once
// Tables of read cases for the chat, notification, YouTube and EventSub
// records: each row is a JSON text and the error it must give ("" when it
// reads). Value reads must match exactly; text reads add the position, so
// they must start with the expected text.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::chat_testing {

struct ReadRow {
  std::string json;
  std::string error;  // "" when it reads
};

template <class T>
void expect_value_reads(std::initializer_list<ReadRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto got = records::read_value<T>(nlohmann::json::parse(row.json));
    if (row.error.empty())
      EXPECT_TRUE(got.has_value()) << got.error();
    else
      EXPECT_EQ(got ? "(read)" : got.error(), row.error);
  }
}

template <class T>
void expect_text_reads(std::initializer_list<ReadRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto got = records::read_text<T>(row.json);
    if (row.error.empty())
      EXPECT_TRUE(got.has_value()) << got.error();
    else
      EXPECT_TRUE(!got && got.error().starts_with(row.error)) << (got ? "(read)" : got.error());
  }
}

// Both paths: settings come from files (text) and from command arguments (values).
template <class T>
void expect_reads(std::initializer_list<ReadRow> rows) {
  expect_value_reads<T>(rows);
  expect_text_reads<T>(rows);
}

}  // namespace corvane::chat_testing
