// The level filter's directive syntax.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/print.hpp"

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

// Whatever road a line takes to the sinks and at whatever level, outside text
// in its arguments arrives escaped though no one marked it: no raw terminal
// code, bidi override or line break, so no forged line.
TEST(LogFilter, EverySinkIsHandedArgumentsEscaped) {
  // A logger taken before the set-up, as a static's constructor may.
  auto logger = get("corvane_pro_lib::escape_test");
  init();
  const std::string hostile = "Main\x1b]0;owned\x07\x1b[2J\u202e\u2066\r\n[corvane_pro_lib] [error] FORGED\xc2\x9b";
  const std::string shown = "Main\\x1b]0;owned\\x07\\x1b[2J\\u202e\\u2066\\r\\n[corvane_pro_lib] [error] FORGED\\u009b";
  logger->set_level(spdlog::level::trace);
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%v");
  add_sink(*logger, sink);
  add_sink(*shell(), sink);
  const auto was = shell()->level();
  shell()->set_level(spdlog::level::trace);
  using L = spdlog::level::level_enum;
  std::vector<std::string> want;
  for (const L level : {L::trace, L::debug, L::info, L::warn, L::err, L::critical}) {
    logger->log(level, "[OBS] scene {} at {}", hostile, 1);
    want.push_back("[OBS] scene " + shown + " at 1");
  }
  CORVANE_LOG_DEBUG(logger, "reply: {}", hostile);
  want.push_back("reply: " + shown);
  warn_by_default(logger, "by default: " + hostile);
  want.push_back("by default: " + shown);
  spdlog::info("a library's line: {}", hostile);  // the default logger
  want.push_back("a library's line: " + shown);
  // Text already escaped is shown once.
  logger->info("marked: {}", outside("a\\b\n"));
  want.push_back("marked: a\\\\b\\n");
  remove_sink(*logger, sink);
  remove_sink(*shell(), sink);
  shell()->set_level(was);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, want);
  EXPECT_EQ(out.str().find_first_of("\x1b\x07\r"), std::string::npos);
}

// The plain lines printed beside the log are handed on the same way.
TEST(LogFilter, AProgressLineCarriesNoRawControlOrForgedLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  set_progress_stream(file);
  print_progress("🎵 [Music] Added: a\x1b]0;t\x07\u202e\r\n[corvane_pro_lib] [error] FORGED");
  set_progress_stream(stdout);
  std::rewind(file);
  char buffer[512] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, n), "🎵 [Music] Added: a\\x1b]0;t\\x07\\u202e\\r\\n[corvane_pro_lib] [error] FORGED\n");
}

}  // namespace
}  // namespace corvane::log
