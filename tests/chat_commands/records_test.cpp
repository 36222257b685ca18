// chat_commands.json: the custom chat commands, all or nothing.
#include <gtest/gtest.h>

#include "records_testing/read_cases.hpp"
#include "commands/chat_commands/records.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::chat_commands;
using corvane::records::testing::expect_text_cases;
namespace records = corvane::records;

// One stored command with `cut` removed and `extra` appended, in a whole file.
std::string file_with(const std::string& cut, const std::string& extra = "") {
  // The values are raw JSON text, so strings carry their own quotes while numbers, true and null
  // do not.
  const std::pair<std::string, std::string> members[] = {
      {"id", R"("6f1c2d3e-0000-4000-8000-00000000abcd")"},
      {"trigger", R"("!hi")"},
      {"response", R"("Hi {user}!")"},
      {"description", R"("greets")"},
      {"cooldown_seconds", "5"},
      {"user_cooldown_seconds", "30"},
      {"enabled", "true"},
      {"created_at", R"("2026-12-15T08:00:00Z")"},
      {"last_used", "null"},
      {"use_count", "0"},
  };
  std::string body;
  for (const auto& [key, value] : members)
    if (key != cut) body += (body.empty() ? "" : ",") + ("\"" + key + "\":" + value);
  // `extra` is pasted directly behind the last member and must bring its own leading comma. A
  // `cut` that matches no key, such as "", keeps all ten members, which is how the duplicate and
  // unknown key rows are built.
  return R"({"commands":[{)" + body + extra + "}]}";
}

TEST(ChatCommandRecords, FileReadTable) {
  // An empty second text means the file reads. Only last_used may be missing; an unknown key is
  // ignored, but a known key given twice is refused. The u32 limit is tested on both sides, with
  // 4294967295 as the largest value accepted. A command may also be an array of its values in
  // declaration order, and then all ten are needed.
  expect_text_cases<CommandsData>({
      {file_with("last_used"), ""},
      {file_with("", R"(,"hits":9)"), ""},
      {file_with("use_count"), "missing field `use_count`"},
      {file_with("description"), "missing field `description`"},
      {file_with("cooldown_seconds", R"(,"cooldown_seconds":4294967295)"), ""},
      {file_with("cooldown_seconds", R"(,"cooldown_seconds":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {file_with("", R"(,"trigger":"!again")"), "duplicate field `trigger`"},
      {R"({"commands":[["id","!hi","Hi","d",5,30,true,"2026-12-15T08:00:00Z",null,0]]})", ""},
      {R"({"commands":[["id","!hi","Hi","d",5,30,true,"2026-12-15T08:00:00Z",null]]})",
       "invalid length 9, expected struct ChatCommand with 10 elements"},
      {"{}", "missing field `commands`"},
  });
  // The table only shows that such a file is accepted; this checks that the missing key becomes an
  // empty optional and leaves its neighbour use_count alone.
  auto unused = records::read_text<CommandsData>(file_with("last_used"));
  ASSERT_TRUE(unused) << unused.error();
  EXPECT_FALSE(unused->commands.at(0).last_used);
  EXPECT_EQ(unused->commands.at(0).use_count, 0u);
}

// The file as written: every key, cooldowns before `enabled`, `last_used` before `use_count`.
TEST(ChatCommandRecords, FileAsWritten) {
  // The values are assigned by position, so this list depends on the declaration order of
  // ChatCommand.
  const CommandsData data{{{"6f1c2d3e-0000-4000-8000-00000000abcd", "!hi", "Hi {user}!", "greets", 5, 30, true,
                            "2026-12-15T08:00:00Z", std::nullopt, 0}}};
  // An unset last_used is written as null rather than left out, and there is no newline after the
  // closing brace.
  EXPECT_EQ(records::write_pretty(data),
            "{\n  \"commands\": [\n    {\n      \"id\": \"6f1c2d3e-0000-4000-8000-00000000abcd\",\n"
            "      \"trigger\": \"!hi\",\n      \"response\": \"Hi {user}!\",\n      \"description\": \"greets\",\n"
            "      \"cooldown_seconds\": 5,\n      \"user_cooldown_seconds\": 30,\n      \"enabled\": true,\n"
            "      \"created_at\": \"2026-12-15T08:00:00Z\",\n      \"last_used\": null,\n"
            "      \"use_count\": 0\n    }\n  ]\n}");
}

// Fills the optional last_used and takes the largest 64-bit unsigned count, 2^64 - 1, which a
// detour through a signed integer or a double would damage.
ChatCommand sample_command() {
  return {"6f1c2d3e-0000-4000-8000-00000000abcd", "!so", "Go follow {channel}", "shout-out", 10, 60, true,
          "2026-12-15T08:00:00Z", "2026-12-15T09:30:00Z", 18446744073709551615ull};
}

}  // namespace

CORVANE_ROUND_TRIP(ChatCommand, sample_command())
CORVANE_ROUND_TRIP(CommandsData, CommandsData{{sample_command(), sample_command()}})
