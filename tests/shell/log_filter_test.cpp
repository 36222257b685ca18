// The level filter's directive syntax.
#include <gtest/gtest.h>

#include "log/log.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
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

// With no filter given only errors are written, and the warnings that must be seen.
TEST(LogFilter, AWarningByDefaultIsWrittenWithNoFilterGiven) {
  if (std::getenv(kFilterVariable)) GTEST_SKIP() << "a filter is given";
  std::ostringstream out;
  auto logger = get("corvane_pro_lib::by_default_test");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %v");
  add_sink(*logger, sink);
  logger->warn("an ordinary warning");
  warn_by_default(logger, "the instance name is taken");
  remove_sink(*logger, sink);
  EXPECT_EQ(out.str(), "warning the instance name is taken\n");
}

// Outside text cannot start a log line of its own, send terminal codes or
// turn the line, however it is printed.
TEST(LogFilter, OutsideTextStaysOnItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Amy", "Amy"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[31mred\x7f\x07", "\\x1b[31mred\\x7f\\x07"},
      {"back\\slash \xc3\xa9", "back\\\\slash \xc3\xa9"},
      {"\u202eevil\u2028\u2029", "\\u202eevil\\u2028\\u2029"},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(outside_text(raw), shown);
    EXPECT_EQ(fmt::format("<{}>", outside(raw)), "<" + shown + ">");
  }
  EXPECT_EQ(outside_some(std::nullopt), "None");
  EXPECT_EQ(outside_some("say \"hi\"\n"), R"(Some("say \"hi\"\n"))");
}

}  // namespace
}  // namespace corvane::log
