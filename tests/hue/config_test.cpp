// hue_config.json: its exact form and what reads as absent.
#include <fstream>
#include <sstream>

#include "hue/config.hpp"
#include "hue_test_support.hpp"

namespace corvane::hue::testing {
namespace {

// Saves, loads and deletes the Hue config file inside the private folders HueTest sets up. Saving
// goes through a write queue, so a test has to wait on the returned handle or drain the queue
// before looking at the disk; reading here drains it first. Damaged or hand-made files are written
// directly, past the queue.
std::string read_file(const std::filesystem::path& path) {
  storage::drain_writes();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader runs.
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(HueTest, SavedFileRoundTripsAndCreatesItsFolder) {
  ASSERT_FALSE(std::filesystem::exists(config_file().parent_path()));
  ASSERT_TRUE(save_hue_config("192.168.1.20", "key-1").wait());
  auto saved = load_saved_hue_config();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bridge_ip, "192.168.1.20");
  EXPECT_EQ(saved->username, "key-1");
  EXPECT_EQ(*hue_config_path(), config_file().string());
}

TEST_F(HueTest, SavedFileIsFourLines) {
  ASSERT_TRUE(save_hue_config("192.168.1.20", "key-1").wait());
  std::string text = read_file(config_file());
  // Stops at the opening quote of the username, since the protected value after it is not the
  // plain key.
  EXPECT_TRUE(text.starts_with("{\n  \"bridge_ip\": \"192.168.1.20\",\n  \"username\": \"")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  // Three line breaks make four lines, as nothing follows the closing brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find("key-1"), std::string::npos) << "the key is stored protected";
}

TEST_F(HueTest, DamagedFilesReadAsAbsent) {
  // A repeated username counts as damage too, though nlohmann's parser would by default quietly
  // keep the last one.
  for (std::string text : {R"({"bridge_ip": "1.2.3.4"})", R"({"bridge_ip": "1.2.3.4", "username": 5})",
                           R"({"bridge_ip": "1.2.3.4", "username": "a", "username": "b"})", "not json", ""}) {
    write_file(config_file(), text);
    EXPECT_FALSE(load_saved_hue_config()) << text;
  }
  // Unknown members are ignored, and a username stored unprotected is taken as it stands.
  write_file(config_file(), R"({"extra": 1, "bridge_ip": "1.2.3.4", "username": "plain-key"})");
  auto saved = load_saved_hue_config();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->username, "plain-key");
}

TEST_F(HueTest, AProtectedKeyThatNoLongerTurnsBackReadsAsAbsent) {
  ASSERT_TRUE(save_hue_config("1.2.3.4", "key-1").wait());
  std::filesystem::remove(home_ / "data" / "corvane" / "secret.key");
  // Resets the store after its key file is gone, so a key still held in memory cannot open the
  // saved value.
  storage::set_secrets(nullptr);
  EXPECT_FALSE(load_saved_hue_config());
}

TEST_F(HueTest, NoConfigFolder) {
  storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(home_, home_, std::nullopt));
  EXPECT_EQ(hue_config_path().error(), "Failed to get config directory");
  EXPECT_EQ(save_hue_config("1.2.3.4", "k").wait().error(), "Failed to get config directory");
  EXPECT_FALSE(load_saved_hue_config());
}

TEST_F(HueTest, DeletingAMissingFileIsQuiet) {
  // Called with no file there yet: deleting must not throw.
  delete_hue_config();
  ASSERT_TRUE(save_hue_config("1.2.3.4", "k").wait());
  delete_hue_config();
  EXPECT_FALSE(on_disk(config_file()));
}

}  // namespace
}  // namespace corvane::hue::testing
