// The level filter's directive syntax.
#include <gtest/gtest.h>

#include "app/log.hpp"

namespace corvane::log {
namespace {

TEST(LogFilter, LongestMatchingPrefixWins) {
  using L = spdlog::level::level_enum;
  struct Case {
    const char* filter;
    const char* target;
    L want;
  };
  const Case cases[] = {
      {"", "corvane_pro_lib", L::err},
      {"info", "corvane_pro_lib", L::info},
      {"info", "corvane_pro_lib::commands::obs", L::info},
      {"corvane_pro_lib::commands::obs=debug,warn", "corvane_pro_lib::commands::obs", L::debug},
      {"corvane_pro_lib::commands::obs=debug,warn", "corvane_pro_lib", L::warn},
      {"corvane_pro_lib::commands::obs=debug", "corvane_pro_lib::commands::hue", L::err},
      {"corvane_pro_lib=info,corvane_pro_lib::commands=off", "corvane_pro_lib::commands::tts", L::off},
      {"corvane_pro_lib", "corvane_pro_lib::commands::tts", L::trace},
      {"bogus=loud", "corvane_pro_lib", L::err},
      {" warn , ", "corvane_pro_lib", L::warn},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for(parse_filter(c.filter), c.target), c.want) << c.filter;
}

}  // namespace
}  // namespace corvane::log
