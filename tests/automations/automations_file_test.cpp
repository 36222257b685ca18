// automations.json: the new form, the older form converted with a backup copy, and failures.
#include <gtest/gtest.h>

#include <regex>

#include "commands/automations/automations_file.hpp"
#include "storage/files.hpp"
#include "support/temp_home.hpp"

namespace corvane::automations {
namespace {
namespace fs = std::filesystem;

// Goes through the storage layer and waits for the write to finish, so the text is on disk before
// the caller reads it. A failed ASSERT here returns from this helper alone; the calling test goes
// on.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(storage::write_text_file(p, text).wait());
}

// Older-form text as an earlier version wrote it: pretty, with a key this version does not know.
const std::string kLegacyText =
    "{\n  \"automations\": [\n"
    "    {\"id\": \"l1\", \"enabled\": true, \"name\": \"Blur\", \"action_type\": \"toggle_filter\",\n"
    "     \"action_config\": {\"source_name\": \"Cam\", \"filter_name\": \"Blur\", \"enabled\": true,"
    " \"duration_seconds\": 5}, \"hotkey\": \"F9\"},\n"
    "    {\"id\": \"l2\", \"enabled\": false, \"name\": \"Hi\", \"action_type\": \"send_chat\",\n"
    "     \"action_config\": {\"chat_message\": \"hello\", \"scene_name\": null}, \"icon\": \"x\"}\n"
    "  ]\n}\n";

// Each test gets its own temporary home. The backup's name is the whole file name with
// ".legacy.bak" added, so both files sit in the same folder.
class AutomationsFile : public corvane::testing::TempHome {
 protected:
  fs::path file() const { return app_data_file("automations.json"); }
  fs::path backup() const { return app_data_file("automations.json.legacy.bak"); }
};

// A missing file is a normal start, not an error: value() would throw if the load had failed. The
// last check keeps reading free of side effects on disk.
TEST_F(AutomationsFile, MissingFileIsAnEmptyListAndIsNotCreated) {
  EXPECT_EQ(automations_path(), file());
  EXPECT_EQ(load_automations().value(), std::vector<Automation>{});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AutomationsFile, LegacyFileIsConvertedAfterItsTextIsBackedUp) {
  put(file(), kLegacyText);
  auto converted = load_automations();
  ASSERT_TRUE(converted) << converted.error();

  EXPECT_EQ(slurp(backup()), kLegacyText);
  // Parses the stored text directly as the new form. Going through load_automations here would
  // hide a file that was still in the older form, because it would just convert it again.
  auto stored = records::read_text<AutomationsConfig>(slurp(file()));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->automations, *converted);
  EXPECT_EQ(load_automations().value(), *converted);  // read again: already the new form, same step ids

  ASSERT_EQ(converted->size(), 2u);
  const auto& blur = (*converted)[0];
  EXPECT_EQ(blur.id, "l1");
  EXPECT_TRUE(blur.enabled);
  EXPECT_EQ(blur.hotkey, "F9");
  ASSERT_EQ(blur.steps.size(), 1u);
  EXPECT_EQ(blur.steps[0].action_type, StepActionType::toggle_filter);
  EXPECT_EQ(blur.steps[0].config,
            (StepConfig{.source_name = "Cam", .filter_name = "Blur", .enabled = true, .duration_seconds = 5}));
  // The older form has no delay, so the converted step leaves it unset rather than 0.
  EXPECT_EQ(blur.steps[0].delay_ms, std::nullopt);
  // The second entry carries an unknown "icon" key and no hotkey, and it still converts: the
  // unknown key is passed over and the hotkey stays unset.
  const auto& hi = (*converted)[1];
  EXPECT_EQ(hi.hotkey, std::nullopt);
  ASSERT_EQ(hi.steps.size(), 1u);
  EXPECT_EQ(hi.steps[0].action_type, StepActionType::send_chat);
  // The stored "scene_name": null must read as an unset field, since the expected config sets the
  // chat message alone.
  EXPECT_EQ(hi.steps[0].config, StepConfig{.chat_message = "hello"});

  // Older entries have no step ids, so the conversion makes them. The pattern pins the version
  // digit to 4 and the variant digit to 8, 9, a or b, as a random UUID has them.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& a : *converted) EXPECT_TRUE(std::regex_match(a.steps[0].id, uuid_v4)) << a.steps[0].id;
  EXPECT_NE(blur.steps[0].id, hi.steps[0].id);
}

// Checks the conversion without any file: one older action gives one step, and the action's
// settings move into that step unchanged.
TEST(LegacyConversion, EachOldActionBecomesTheStepOfTheSameName) {
  const std::pair<LegacyActionType, StepActionType> rows[] = {
      {LegacyActionType::toggle_filter, StepActionType::toggle_filter},
      {LegacyActionType::toggle_source, StepActionType::toggle_source},
      {LegacyActionType::switch_scene, StepActionType::switch_scene},
      {LegacyActionType::send_chat, StepActionType::send_chat},
  };
  for (const auto& [old, step] : rows) {
    // All six settings are filled, the texts with different values, so a field that is dropped or
    // a text that lands in the wrong place breaks the comparison below.
    const LegacyAutomation legacy{"id", false, "n", old, {"S", "So", "F", false, 7, "m"}, std::nullopt};
    const auto a = convert_legacy_automation(legacy);
    ASSERT_EQ(a.steps.size(), 1u);
    EXPECT_EQ(a.steps[0].action_type, step);
    EXPECT_EQ(a.steps[0].config, (StepConfig{"S", "So", "F", false, 7, "m"}));
  }
}

// None of the rows fits either form: the first two have no steps and no complete older action, the
// third is not JSON. All give the same error, and since nothing is converted, neither the file nor
// a backup may be written.
TEST_F(AutomationsFile, FilesThatCannotBeReadAreLeftAlone) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"automations":[{"id":"a","enabled":true,"name":"n","action_type":"wait"}]})",
       "Failed to parse automations config in any known format"},
      {R"({"automations":[{"id":"a","enabled":true}]})", "Failed to parse automations config in any known format"},
      {"not json", "Failed to parse automations config in any known format"},
  };
  for (const auto& [text, error] : rows) {
    SCOPED_TRACE(text);
    put(file(), text);
    EXPECT_EQ(load_automations().error(), error);
    EXPECT_EQ(slurp(file()), text);
    EXPECT_FALSE(fs::exists(backup()));
  }
  // The file has to go first, because a folder cannot be created over it. A folder at that path
  // makes the read itself fail, which must give its own error and not the parse error above.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(load_automations().error(), "Failed to read automations: Is a directory");
}

// The conversion's one write backs the older text up in its own step; when
// the backup cannot be written the older text is kept as "<name>.bad" instead.
TEST_F(AutomationsFile, TheOlderTextIsKeptWhenItsBackupCannotBeWritten) {
  put(file(), kLegacyText);
  // A folder with something in it cannot be opened for writing or replaced by a file, so the
  // backup step fails while the rest of the folder stays writable.
  fs::create_directories(backup() / "in-the-way");
  auto result = load_automations();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(slurp(app_data_file("automations.json.bad")), kLegacyText);
  // Step ids are made at random during conversion, so an equal second load proves that the
  // converted list reached the disk although the backup failed.
  EXPECT_EQ(load_automations().value(), *result);
}

TEST_F(AutomationsFile, SavedListsReadBackAndEarlierContentIsKept) {
  const std::vector<Automation> list{{"a", true, "n", {{"s", StepActionType::wait, {.wait_ms = 10}, {}}}, {}}};
  ASSERT_TRUE(save_automations(list).wait());
  // Fixes the exact text: two-space indents, no newline at the end, and no keys for unset values.
  // The step's delay and the automation's hotkey are empty here, so neither appears.
  EXPECT_EQ(slurp(file()),
            "{\n  \"automations\": [\n    {\n      \"id\": \"a\",\n      \"enabled\": true,\n      \"name\": \"n\",\n"
            "      \"steps\": [\n        {\n          \"id\": \"s\",\n          \"action_type\": \"wait\",\n"
            "          \"config\": {\n            \"wait_ms\": 10\n          }\n        }\n      ]\n    }\n  ]\n}");
  EXPECT_EQ(load_automations().value(), list);

  // Saving over the older form or over damaged text never loses it.
  put(file(), kLegacyText);
  // No load comes between writing the older text and this save, so the backup must be made by the
  // save itself.
  ASSERT_TRUE(save_automations(list).wait());
  EXPECT_EQ(slurp(backup()), kLegacyText);
  // This is valid JSON, but a number is not a list, so it counts as damaged and is kept under
  // ".bad" instead of the older form's backup name.
  put(file(), "{\"automations\": 3}");
  ASSERT_TRUE(save_automations(list).wait());
  EXPECT_EQ(slurp(app_data_file("automations.json.bad")), "{\"automations\": 3}");
  EXPECT_EQ(load_automations().value(), list);
}

TEST_F(AutomationsFile, WithoutAnAppDataFolderTheWorkingFolderIsUsed) {
  // The second folder is left unset while the home folder is still given, which shows that the
  // path falls back to the working folder and not to home.
  use_folders(home, std::nullopt);
  EXPECT_EQ(automations_path(), fs::path(".") / "corvane" / "automations.json");
}

}  // namespace
}  // namespace corvane::automations
