// Speech-recognition records: the settings file and argument, the user's voice
// commands as saved and as the matcher reads them, and the reply forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/database/database.hpp"
#include "commands/whisper/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::whisper {
namespace {

using nlohmann::json;
using records::read_text;
using records::read_value;
using records::write_compact;

// All ten values differ from those of default_whisper_settings(), so a field that was lost and
// refilled with its default would not equal the sample.
WhisperSettings sample_settings() {
  return {"medium", "de", true, "F9", true, true, true, "Ok bird", "small", "/models"};
}

// The download total, 1ull << 40, does not fit in 32 bits, and the fractions 42.5 and 12.25 are
// exact in binary, so their decimal text can give back the same float.
CORVANE_ROUND_TRIP(WhisperSettings, sample_settings())
CORVANE_ROUND_TRIP(VoiceCommand, VoiceCommand{"7", "lights off", "hue_control", "0", true})
CORVANE_ROUND_TRIP(VoiceCommandEntry, database::VoiceCommandEntry{"8", {"go", "go live"}, "obs", "start", true})
CORVANE_ROUND_TRIP(WhisperModelInfo, WhisperModelInfo{"tiny", "Tiny", "75 MB", "/c/tiny", true, "quick tests"})
CORVANE_ROUND_TRIP(ModelDownloadProgress, ModelDownloadProgress{"small", 1u << 20, 1ull << 40, 42.5f, "http://x/w"})
CORVANE_ROUND_TRIP(WhisperStatus, WhisperStatus{true, "small", true, 12.25f, true, true})
CORVANE_ROUND_TRIP(WhisperModelsDirInfo, WhisperModelsDirInfo{"/m", true, 10, 20, 3})
CORVANE_ROUND_TRIP(WhisperModelDirChange, WhisperModelDirChange{"/old", 2})

const std::string kRequired =
    R"("model_size":"small","language":"de","translate_to_english":true,"dictation_hotkey":"F9","subtitle_enabled":true)";

// The five keys a file may leave out are auto_load_model, voice_commands_enabled, wake_word,
// subtitle_model_size and model_dir. Reading fills them in, and writing puts out all ten, with
// model_dir as null.
TEST(WhisperSettingsRecord, AFileWithOnlyTheRequiredKeysIsWrittenBackWithAllTen) {
  // kRequired carries no braces, so a case can append further keys before closing the object.
  auto s = read_text<WhisperSettings>("{" + kRequired + "}");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(write_compact(*s), "{" + kRequired +
                                   R"(,"auto_load_model":false,"voice_commands_enabled":false,"wake_word":"Hey corvane",)"
                                   R"("subtitle_model_size":"distil-medium.en","model_dir":null})");
}

TEST(WhisperSettingsRecord, SettingsWithoutAFileDifferFromFieldDefaults) {
  // The last five values equal those filled in for a file that lacks the keys. The first five have
  // no such fallback when a file is read, so only this function supplies them.
  EXPECT_EQ(write_compact(default_whisper_settings()),
            R"({"model_size":"small","language":"en","translate_to_english":false,"dictation_hotkey":"Control+Backquote",)"
            R"("subtitle_enabled":false,"auto_load_model":false,"voice_commands_enabled":false,)"
            R"("wake_word":"Hey corvane","subtitle_model_size":"distil-medium.en","model_dir":null})");
}

// Unknown keys are passed over, and null is accepted for model_dir but not for wake_word, although
// wake_word may be absent. With several required keys missing, the error names the first in
// declaration order: model_size, not language. An array is read by position and may stop after the
// fifth element, but not after the fourth.
TEST(WhisperSettingsRecord, ReadFromAnArgument) {
  struct Case {
    std::string input;
    std::string error;  // empty: reads, with this model_dir
    // A row that leaves this out expects no model_dir, which covers both a null and an absent key.
    std::optional<std::string> model_dir;
  } cases[] = {
      {"{" + kRequired + R"(,"model_dir":null})", ""},
      {"{" + kRequired + R"(,"model_dir":"/m","extra":[1,{}]})", "", "/m"},
      {"{" + kRequired + R"(,"wake_word":null})", "invalid type: null, expected a string"},
      {"{" + kRequired + R"(,"model_dir":5})", "invalid type: integer `5`, expected a string"},
      {R"({"translate_to_english":true,"dictation_hotkey":"F9","subtitle_enabled":true})",
       "missing field `model_size`"},
      {R"(["small","en",false,"Backquote",false])", ""},
      {R"(["small","en",false,"Backquote"])", "invalid length 4, expected struct WhisperSettings with 10 elements"},
      {R"("small")", R"(invalid type: string "small", expected struct WhisperSettings)"},
  };
  for (const auto& c : cases) {
    // json::parse throws on bad syntax, so each input has to be valid JSON; the errors expected
    // here concern its shape and types.
    auto s = read_value<WhisperSettings>(json::parse(c.input));
    if (c.error.empty()) {
      // ASSERT leaves the test at the first unexpected refusal, before s is dereferenced below.
      ASSERT_TRUE(s) << c.input << ": " << s.error();
      EXPECT_EQ(s->model_dir, c.model_dir) << c.input;
    } else
      EXPECT_EQ(s ? std::string("read") : s.error(), c.error) << c.input;
  }
  // The array form that stops after the required fields is the fallback record.
  EXPECT_EQ(read_value<WhisperSettings>(json::parse(R"(["small","en",false,"Control+Backquote",false])")),
            default_whisper_settings());
}

TEST(VoiceCommandRecord, KeysAreCamelCaseInDeclarationOrder) {
  // The four strings are all different, so two fields written under each other's keys would show.
  EXPECT_EQ(write_compact(VoiceCommand{"1", "go live", "obs_control", "start_stream", true}),
            R"({"id":"1","trigger":"go live","actionType":"obs_control","actionValue":"start_stream","enabled":true})");
}

// The index in the message counts from 0: two good commands followed by a bad one report index 2.
// An empty list passes, and so do two commands with the same id.
TEST(VoiceCommandRecord, SavedListsAreCheckedElementByElement) {
  // The unknown key "note" must not make a command invalid. For the same reason snake_case keys
  // are not reported as such: a command with action_type fails because actionType is missing.
  const json good = json::parse(R"({"id":"1","trigger":"brb","actionType":"switch_scene","actionValue":"BRB",
                                    "enabled":true,"note":"kept"})");
  struct Case {
    std::vector<json> commands;
    // Compared as the whole message, index included.
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{good, good}, ""},
      {{good, json::parse(R"({"id":"2","trigger":"t","actionType":"custom","enabled":false})")},
       "Invalid voice command at index 1: missing field `actionValue`"},
      {{json::parse(R"({"id":"2","trigger":"t","action_type":"custom","action_value":"x","enabled":false})")},
       "Invalid voice command at index 0: missing field `actionType`"},
      {{good, good, json::parse(R"({"id":"3","trigger":"t","actionType":"custom","actionValue":"x","enabled":"true"})")},
       R"(Invalid voice command at index 2: invalid type: string "true", expected a boolean)"},
      {{json("go live")}, R"(Invalid voice command at index 0: invalid type: string "go live", expected struct VoiceCommand)"},
  };
  for (const auto& c : cases) {
    // Takes the commands as raw JSON, so a list may hold elements that are no objects at all, such
    // as the bare string in the last case.
    auto checked = validate_voice_commands(c.commands);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << json(c.commands).dump();
  }
}

// The other voice-command form: the save_voice_command argument, snake_case
// with a list of phrases, under the same record name.
TEST(VoiceCommandEntryRecord, ReadFromAnArgument) {
  // The three fields that stay the same across most cases; each case adds trigger_phrases and
  // enabled in its own way. action_config is a string that happens to hold JSON, not a nested
  // object.
  const std::string head = R"("id":"1","action_type":"obs","action_config":"{}")";
  // An empty phrase list reads, but a bare string is not taken as a list of one. The camelCase
  // form is refused at trigger_phrases, the first key it lacks in declaration order.
  records::testing::expect_read_cases<database::VoiceCommandEntry>({
      {"{" + head + R"(,"trigger_phrases":[],"enabled":true})", ""},
      {"{" + head + R"(,"trigger_phrases":"go","enabled":true})", R"(invalid type: string "go", expected a sequence)"},
      {"{" + head + R"(,"trigger_phrases":["go"]})", "missing field `enabled`"},
      {"{" + head + R"(,"trigger_phrases":["go"],"enabled":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"id":"1","trigger":"go","actionType":"obs","actionValue":"x","enabled":true})",
       "missing field `trigger_phrases`"},
      {R"(true)", "invalid type: boolean `true`, expected struct VoiceCommand"},
  });
}

TEST(SpeechReplies, WriteInDeclarationOrderWithNullForNone) {
  // The replies are of different types, so each is written while the table is built and only the
  // texts are kept.
  struct Case {
    std::string written;
    std::string expected;
  } cases[] = {
      {write_compact(WhisperStatus{}),
       R"({"model_loaded":false,"model_size":null,"model_downloading":false,"download_progress":0.0,)"
       R"("is_recording":false,"is_transcribing":false})"},
      {write_compact(WhisperModelInfo{"small", "Small", "466 MB", "/c/small", false, std::nullopt}),
       R"({"id":"small","name":"Small","size_label":"466 MB","cache_dir":"/c/small","downloaded":false,)"
       R"("recommended_for":null})"},
      {write_compact(ModelDownloadProgress{"small", 5, 10, 50.0f, "http://x/w"}),
       R"({"model_id":"small","progress_bytes":5,"total_bytes":10,"percent":50.0,"source_url":"http://x/w"})"},
      {write_compact(WhisperModelsDirInfo{"/m", false, 0, 0, 2}),
       R"({"path":"/m","is_custom":false,"free_bytes":0,"total_bytes":0,"downloaded_count":2})"},
      {write_compact(WhisperModelDirChange{"/old", 4}), R"({"previous_dir":"/old","models_in_previous":4})"},
  };
  // Whole texts are compared, so key order counts, as do the null for an empty optional and the
  // fraction in 0.0 and 50.0.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace corvane::whisper
