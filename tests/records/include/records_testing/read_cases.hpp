#pragma once
// A table of read cases for one record: each case is a JSON text and the
// failure it must give on the held-value path ("" when it reads).
//   expect_read_cases<Song>({{R"({"id":"a"})", "missing field `title`"}});
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::records::testing {

struct ReadCase {
  std::string json;
  std::string error;  // "" when it reads
};

template <class T>
void expect_read_cases(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = read_value<T>(nlohmann::json::parse(c.json));
    EXPECT_EQ(got ? "" : got.error(), c.error);
  }
}

}  // namespace corvane::records::testing
