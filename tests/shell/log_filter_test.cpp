// The level filter's directive syntax.
#include <gtest/gtest.h>

#include "log/log.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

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

// The arguments of a debug line are formatted only when the line is written.
TEST(LogFilter, DebugArgumentsAreBuiltOnlyWhenDebugIsOn) {
  std::ostringstream out;
  auto logger = std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
  int built = 0;
  auto dump = [&built] {
    ++built;
    return std::string("reply");
  };
  logger->set_level(spdlog::level::info);
  CORVANE_LOG_DEBUG(logger, "response: {}", dump());
  EXPECT_EQ(built, 0);
  EXPECT_EQ(out.str(), "");
  logger->set_level(spdlog::level::debug);
  CORVANE_LOG_DEBUG(logger, "response: {}", dump());
  EXPECT_EQ(built, 1);
  EXPECT_NE(out.str().find("response: reply"), std::string::npos);
}

// Outside text cannot start a log line of its own or send terminal codes.
TEST(LogFilter, EscapedTextStaysOnItsLine) {
  EXPECT_EQ(escaped("Amy"), "Amy");
  EXPECT_EQ(escaped("a\nb\r\tc"), "a\\nb\\r\\tc");
  EXPECT_EQ(escaped("\x1b[31mred\x7f"), "\\x1b[31mred\\x7f");
  EXPECT_EQ(escaped("back\\slash \xc3\xa9"), "back\\\\slash \xc3\xa9");
}

}  // namespace
}  // namespace corvane::log
