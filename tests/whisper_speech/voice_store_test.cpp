// voice_commands.json: its exact bytes, the missing file, bad elements.
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

using nlohmann::json;

// Saves voice commands and reads them back through two readers, comparing the bytes of
// voice_commands.json on the way. get_whisper_voice_commands returns the raw JSON elements, while
// load_voice_commands turns them into VoiceCommand values and is therefore stricter. A save is
// waited for before the file is looked at, and a refused save must leave the file as it was.
class VoiceStore : public SpeechTest {
 protected:
  std::filesystem::path file() const { return root.path / "data" / "corvane" / "voice_commands.json"; }
};

TEST_F(VoiceStore, OneEntryIsWrittenWithSortedKeysAndReadsBack) {
  // Members arrive in the interface's order.
  json entry = json::parse(R"({"id":"1700000000000","trigger":"Switch to BRB","actionType":"switch_scene",)"
                           R"("actionValue":"BRB","enabled":true})");
  // The result of the wait tells whether the save succeeded.
  ASSERT_TRUE(save_whisper_voice_commands({entry}).wait());
  // The layout is fixed to the byte: a two-space indent, keys in alphabetical order and no newline
  // at the end.
  EXPECT_EQ(read_file(file()),
            "[\n"
            "  {\n"
            "    \"actionType\": \"switch_scene\",\n"
            "    \"actionValue\": \"BRB\",\n"
            "    \"enabled\": true,\n"
            "    \"id\": \"1700000000000\",\n"
            "    \"trigger\": \"Switch to BRB\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(get_whisper_voice_commands().value(), std::vector<json>{entry});
  EXPECT_EQ(load_voice_commands().value(),
            (std::vector<VoiceCommand>{{"1700000000000", "Switch to BRB", "switch_scene", "BRB", true}}));

  // Deleting the last entry reaches the file.
  ASSERT_TRUE(save_whisper_voice_commands({}).wait());
  // An empty list is written as an empty array; the file is not removed.
  EXPECT_EQ(read_file(file()), "[]");
  EXPECT_EQ(get_whisper_voice_commands().value(), std::vector<json>{});
  EXPECT_EQ(load_voice_commands().value(), std::vector<VoiceCommand>{});
  // Shows that the empty lists above were read from the file and not taken from the missing-file
  // case.
  EXPECT_EQ(log_lines->count("No voice commands file found"), 0u);
}

TEST_F(VoiceStore, MissingFileIsAnEmptyListAndCreatesNothing) {
  EXPECT_EQ(get_whisper_voice_commands().value(), std::vector<json>{});
  EXPECT_EQ(load_voice_commands().value(), std::vector<VoiceCommand>{});
  // Two reads but one line: only one of the two readers logs the missing file.
  EXPECT_EQ(log_lines->count("[Whisper] No voice commands file found"), 1u);
  // Not even the parent folder may appear from reading.
  EXPECT_FALSE(std::filesystem::exists(root.path / "data" / "corvane"));
}

TEST_F(VoiceStore, AnInvalidElementIsRejectedByItsIndex) {
  const json good = {{"id", "1"}, {"trigger", "go"}, {"actionType", "custom"}, {"actionValue", "x"}, {"enabled", true}};
  ASSERT_TRUE(save_whisper_voice_commands({good}).wait());
  const std::string before = read_file(file());
  json no_enabled = good;
  no_enabled.erase("enabled");
  json wrong_type = good;
  wrong_type["enabled"] = "yes";
  // Indexes count from zero. In the first case the good element 0 passes and element 1, without
  // "enabled", is named.
  for (const auto& [list, index] : std::vector<std::pair<std::vector<json>, int>>{
           {{good, no_enabled}, 1}, {{wrong_type}, 0}, {{good, good, 42}, 2}, {{nullptr}, 0}}) {
    auto r = save_whisper_voice_commands(list).wait();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Invalid voice command at index " + std::to_string(index) + ": ")) << r.error();
  }
  // A list is saved whole or not at all: the good elements ahead of a bad one are not written
  // either.
  EXPECT_EQ(read_file(file()), before);

  // A file written by hand with a bad entry: listed, but not loadable.
  write_file(file(), R"([{"id":"1","trigger":"go","actionType":"custom","actionValue":"x"}])");
  // The raw reader does not look for the missing "enabled" member.
  EXPECT_EQ(get_whisper_voice_commands().value().size(), 1u);
  auto loaded = load_voice_commands();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to parse voice commands: ")) << loaded.error();
  // An object at the top level fails even the raw reader, which needs an array.
  write_file(file(), "{}");
  EXPECT_TRUE(get_whisper_voice_commands().error().starts_with("Failed to parse voice commands: "));
}

}  // namespace
}  // namespace corvane::whisper::testing
