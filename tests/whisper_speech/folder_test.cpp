// Settings, the catalogue and the model folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fw/platform/fake_opener.hpp"
#include "storage/folders.hpp"
#include "commands/settings/system.hpp"
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

using Folder = SpeechTest;

// Tests look for the file here and also write it by hand, so the path must be the one
// save_whisper_settings uses. With a wrong path the checks that no file exists would pass for
// nothing.
std::filesystem::path settings_file(const TempFolder& root) { return root.path / "data" / "corvane" / "whisper_settings.json"; }

// Reading the settings without a file gives the defaults and must not create one. The byte
// comparison fixes the key order, the two-space indent, the missing final newline, and that an
// unset model_dir is written as null instead of being left out.
TEST_F(Folder, SettingsDefaultWithoutAFileAndExactBytes) {
  auto s = get_whisper_settings();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, default_whisper_settings());
  EXPECT_FALSE(std::filesystem::exists(settings_file(root)));
  ASSERT_TRUE(save_whisper_settings(*s).wait());
  EXPECT_EQ(read_file(settings_file(root)),
            "{\n  \"model_size\": \"small\",\n  \"language\": \"en\",\n  \"translate_to_english\": false,\n"
            "  \"dictation_hotkey\": \"Control+Backquote\",\n  \"subtitle_enabled\": false,\n  \"auto_load_model\": false,\n"
            "  \"voice_commands_enabled\": false,\n  \"wake_word\": \"Hey corvane\",\n"
            "  \"subtitle_model_size\": \"distil-medium.en\",\n  \"model_dir\": null\n}");
  EXPECT_EQ(*get_whisper_settings(), default_whisper_settings());
  EXPECT_EQ(log_lines->count("[Whisper] Settings saved"), 1u);
}

// A file without language is an error, not a reason to fill in "en". The JSON lacks other keys
// too, such as wake_word and model_dir, yet the message has to name language.
TEST_F(Folder, SettingsWithoutLanguageNameIt) {
  write_file(settings_file(root), R"({"model_size":"small","translate_to_english":false,"dictation_hotkey":"A","subtitle_enabled":false})");
  auto s = get_whisper_settings();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Failed to parse whisper settings: ")) << s.error();
  EXPECT_NE(s.error().find("language"), std::string::npos) << s.error();
  // The folder rule falls back to the default on an unreadable file.
  EXPECT_EQ(whisper_model_cache_dir(), default_folder());
}

TEST_F(Folder, DownloadedRuleAndScan) {
  auto infos = get_downloaded_models();
  ASSERT_EQ(infos.size(), 7u);
  EXPECT_EQ(log_lines->count("[Whisper] Model scan: 0 downloaded out of 7"), 1u);
  EXPECT_FALSE(std::filesystem::exists(default_folder()));  // the scan creates nothing
  // The two files separate the name from the content: a .partial file with data does not count as
  // a download, while an empty model.safetensors does. The scan therefore goes by the final name
  // being present and checks neither size nor content.
  write_file(default_folder() / "openai/whisper-tiny/main/model.safetensors.partial", "x");
  write_file(default_folder() / "openai/whisper-base.en/main/model.safetensors", "");
  infos = get_downloaded_models();
  EXPECT_FALSE(infos[0].downloaded);
  EXPECT_TRUE(infos[1].downloaded);
  EXPECT_EQ(infos[1].cache_dir, "openai/whisper-base.en");
  EXPECT_EQ(infos[4].recommended_for, "recommended");
  EXPECT_EQ(count_downloaded_models(default_folder()), 1u);
}

TEST_F(Folder, BlankModelDirIsTheDefault) {
  auto s = default_whisper_settings();
  s.model_dir = "   ";
  ASSERT_TRUE(save_whisper_settings(s).wait());
  EXPECT_EQ(get_model_cache_base_path(), default_folder().string());
  // Asking for the base path only computes it. The folder appears with get_whisper_model_dir
  // below, whose disk figures are then checked: the total is above zero and at least as large as
  // the free space.
  EXPECT_FALSE(std::filesystem::exists(default_folder()));
  auto info = get_whisper_model_dir();
  EXPECT_FALSE(info.is_custom);
  EXPECT_EQ(info.path, default_folder().string());
  EXPECT_TRUE(std::filesystem::is_directory(default_folder()));
  EXPECT_GT(info.total_bytes, 0u);
  EXPECT_GE(info.total_bytes, info.free_bytes);
}

// Follows one settings file through refusals and accepted changes. A path of blanks is refused
// before anything is saved, which the missing settings file shows.
TEST_F(Folder, SetModelDir) {
  EXPECT_EQ(set_whisper_model_dir("  ").wait().error(), "Model directory path is empty");
  EXPECT_FALSE(std::filesystem::exists(settings_file(root)));

  put_model("openai/whisper-tiny", default_folder());
  const auto custom = root.path / "models";
  // The blanks around the path are trimmed before it is stored, since the saved model_dir equals
  // the bare path. The count of 1 is the tiny model put in the default folder above; it stays
  // there and is reported as left behind.
  auto changed = set_whisper_model_dir("  " + custom.string() + "  ").wait();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->previous_dir, default_folder().string());
  EXPECT_EQ(changed->models_in_previous, 1u);
  EXPECT_EQ(get_whisper_settings()->model_dir, custom.string());
  EXPECT_EQ(log_lines->count("[Whisper] Model directory set to " + custom.string() + " (previous"), 1u);
  EXPECT_FALSE(std::filesystem::exists(custom / ".corvane-write-test"));
  EXPECT_TRUE(get_whisper_model_dir().is_custom);

  // Another spelling of the folder in force.
  put_model("openai/whisper-tiny", custom);
  // The path models/../models/ names the folder already in use. That folder now holds a model, so
  // a plain text comparison would take this for a move and report 1; the 0 shows that the paths
  // are compared as folders.
  changed = set_whisper_model_dir(custom.string() + "/../models/").wait();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->models_in_previous, 0u);

  // A folder where the probe file cannot be made (a folder of its name works as root too).
  const auto blocked = root.path / "blocked";
  std::filesystem::create_directories(blocked / ".corvane-write-test");
  auto refused = set_whisper_model_dir(blocked.string()).wait();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("That folder isn't writable: ")) << refused.error();

  write_file(root.path / "file", "x");
  // A regular file stands where the folder should be, so this fails at creating the folder, before
  // the write probe, and gives a different message from the blocked case.
  EXPECT_TRUE(set_whisper_model_dir((root.path / "file").string()).wait().error().starts_with("Could not create or access folder: "));
}

// A model folder others could plant names in: refused with the reason when
// it is a link or open to their writes without the sticky bit; in a sticky
// one, a link planted at the probe's name is replaced, never written through.
TEST_F(Folder, AModelFolderOthersCouldPlantLinksInIsRefusedOrNeverFollowed) {
  namespace fs = std::filesystem;
  // Both planted links point at this file. Its text is read again after each case, so a probe
  // written through a link would show up as a changed "keep".
  const auto precious = root.path / "precious";
  write_file(precious, "keep");
  const auto shared = root.path / "shared", sticky = root.path / "sticky", link = root.path / "link";
  for (const auto& dir : {shared, sticky}) {
    fs::create_directories(dir);
    fs::create_symlink(precious, dir / ".corvane-write-test");
  }
  // Permissions are set explicitly because the umask would strip the write bits from newly created
  // folders. The two folders end up as 0777 and 1777, differing in the sticky bit alone.
  fs::permissions(shared, fs::perms::all);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  // The link leads to the sticky folder, which is accepted under its own name, so this refusal can
  // only come from the path being a link.
  fs::create_directory_symlink(sticky, link);
  // The sticky folder comes last. It is the one accepted case, and the check after the loop
  // expects its path to be the saved one.
  const std::pair<fs::path, std::string> cases[] = {
      {shared, shared.string() + " lets other users write in it (without the sticky bit)"},
      {link, link.string() + " is a link"},
      {sticky, ""},
  };
  for (const auto& [folder, reason] : cases) {
    SCOPED_TRACE(folder.string());
    auto changed = set_whisper_model_dir(folder.string()).wait();
    if (reason.empty()) {
      EXPECT_TRUE(changed) << changed.error();
      // symlink_status looks at the name itself without following it, so a link left behind is
      // noticed whatever it points to.
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".corvane-write-test")));
    } else {
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error(), "That folder is not safe for models: " + reason);
    }
    EXPECT_EQ(read_file(precious), "keep");
  }
  EXPECT_EQ(get_whisper_settings()->model_dir, sticky.string());
}

// A folder above the model folder that another user owns lets them swap the
// model folder for a link between the check and the write: refused too.
TEST(SharedFolder, AFolderAboveOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of other users take root";
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/corvane-theirs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path theirs = pattern, models = theirs / "models";
  fs::create_directory(models);
  // mkdtemp creates the folder as 0700, which would keep the child from reaching models at all.
  // With 0755 others can enter but not write, so ownership is the one ground left for refusing it.
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // The model folder belongs to the user the child becomes, and the folder above to a different
  // one, 65534. The expected message must therefore name the upper folder.
  ASSERT_EQ(::chown(models.c_str(), 60001, 60001), 0);
  // Giving up root cannot be undone within a process, so a child does it. The parent stays root
  // and can still remove the folders afterwards.
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. _exit leaves without running the exit handlers and stream flushes the child
    // inherited from the test program.
    if (::setgid(60001) != 0 || ::setuid(60001) != 0) ::_exit(2);
    ::_exit(storage::shared_folder_refusal(models) == theirs.string() + " belongs to another user" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(victim, &status, 0), victim);
  fs::remove_all(theirs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: not refused for the folder above; 2: set-up";
}

// delete_model matches names exactly, so "Tiny" is unknown. For a known model it answers with the
// folder's path whether or not anything was there, and removes that model's folder while keeping
// the openai folder above it.
TEST_F(Folder, DeleteAndReveal) {
  EXPECT_EQ(delete_model("Tiny").error(), "Unknown model: Tiny");
  const auto target = default_folder() / "openai/whisper-tiny";
  EXPECT_EQ(*delete_model("tiny"), target.string());
  EXPECT_EQ(log_lines->count("[Whisper] Model cache not found: " + target.string()), 1u);
  put_model("openai/whisper-tiny", default_folder());
  EXPECT_EQ(*delete_model("tiny"), target.string());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(default_folder() / "openai"));

  auto opener = std::make_shared<fw::platform::FakeOpener>();
  settings::set_opener(opener);
  // The folder is removed first to show that revealing creates it again before the opener is given
  // the path.
  std::filesystem::remove_all(default_folder());
  ASSERT_TRUE(reveal_model_cache_in_explorer());
  EXPECT_EQ(opener->revealed(), std::vector<std::string>{default_folder().string()});
  EXPECT_TRUE(std::filesystem::is_directory(default_folder()));
  settings::set_opener(nullptr);
}

// Repository lookup ignores case, as "Base.EN" shows, and falls back to small for empty or unknown
// names. The cases " small" and "Small" would give small through that fallback as well, so they do
// not prove trimming or case handling.
TEST_F(Folder, SizeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Base.EN", "openai/whisper-base.en"}, {"large-v3", "openai/whisper-large-v2"},
      {" small", "openai/whisper-small"},    {"", "openai/whisper-small"},
      {"tiny.en", "openai/whisper-tiny.en"}, {"distil-medium.en", "distil-whisper/distil-medium.en"},
      {"Small", "openai/whisper-small"},     {"nonsense", "openai/whisper-small"},
  };
  for (auto [size, repo] : cases) EXPECT_EQ(model_kind_for_size(size), repo) << size;
  EXPECT_EQ(expected_model_bytes("tiny"), 75'500'000u);
  // Unlike the repository lookup, the size lookup is case-sensitive: "Tiny" misses the entry for
  // "tiny" and gets the general figure of 500,000,000 bytes.
  EXPECT_EQ(expected_model_bytes("Tiny"), 500'000'000u);
}

}  // namespace
}  // namespace corvane::whisper::testing
