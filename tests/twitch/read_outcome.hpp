#pragma once
// One table row per case: what a record reader makes of a text, either the
// record written back compactly (showing defaults, nulls and key order) or
// its failure text without the position.
#include <gtest/gtest.h>

#include <regex>
#include <span>
#include <string>

#include "records/codec.hpp"

namespace corvane::twitch::testing {

struct Row {
  std::string text;
  std::string got;
  std::string want;
};

template <class T>
std::string outcome(const std::expected<T, std::string>& read) {
  if (read) return records::write_compact(*read);
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(read.error(), position, "");
}

// Service replies and files: read from text.
template <class T>
Row reply(std::string text, std::string want) {
  auto got = outcome(records::read_text<T>(text));
  return {std::move(text), std::move(got), std::move(want)};
}

// Command arguments: read from the parsed value.
template <class T>
Row argument(std::string text, std::string want) {
  auto got = outcome(records::read_value<T>(nlohmann::json::parse(text)));
  return {std::move(text), std::move(got), std::move(want)};
}

inline void check(std::span<const Row> rows) {
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << "reading " << row.text;
}

}  // namespace corvane::twitch::testing
