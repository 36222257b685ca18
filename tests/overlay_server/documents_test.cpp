// The state documents: each fallback, the exact texts, the subtitle state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/overlay_server/sources.hpp"
#include "commands/overlay_server/state_documents.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "fw/platform/fake_known_folders.hpp"
#include "storage/folders.hpp"

namespace corvane::testing {
namespace {

namespace o = overlay_server;

// The error converts to std::expected for whichever T is named, so `broken<wordle::WordleState>`
// can be installed as a source as it stands and fails whenever it is asked.
template <class T>
std::expected<T, std::string> broken() {
  return std::unexpected("poisoned lock: another task failed inside");
}

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sources and subtitle state outlive a single test, so both are put back first; otherwise a
    // source installed by one test would still answer in the next.
    o::reset_sources();
    o::reset_subtitle_state();
    // The process id keeps test processes that run side by side out of each other's folder. An id
    // can come round again, so leftovers under that name are removed before use.
    root = std::filesystem::temp_directory_path() / ("overlay-docs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data");
    storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(root / "home", root / "data"));
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // Binary mode writes the bytes as given, even when they are not valid text. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before a document
  // reads it.
  void write_timers(const std::string& bytes) {
    std::filesystem::create_directories(root / "data" / "corvane");
    std::ofstream(root / "data" / "corvane" / "timers.json", std::ios::binary) << bytes;
  }
  std::filesystem::path root;
};

// Nothing is installed here, so these are the answers right after a reset. The word game and chess
// documents keep their outer keys even then, while the timeline falls back to a bare null.
TEST_F(Documents, EachSourceThatFailsGivesItsFallback) {
  EXPECT_EQ(o::chat_overlay_state_json(), "{}");
  EXPECT_EQ(o::music_overlay_state_json(), "{}");
  EXPECT_EQ(o::task_overlay_state_json(), "{}");
  EXPECT_EQ(o::tts_overlay_state_json(), "{}");
  EXPECT_EQ(o::timeline_state_json(), "null");
  EXPECT_EQ(o::wordle_overlay_state_json(), R"({"gameState":null,"leaderboard":[],"loserBoard":[]})");
  EXPECT_EQ(o::chess_overlay_state_json(), R"({"gameState":null,"settings":null})");
}

TEST_F(Documents, WordGameStateWithABrokenLockStillCarriesBothBoards) {
  auto& s = o::sources();
  s.wordle_state.install(broken<wordle::WordleState>);
  // The fields are name, wins and rank: {"ann", 3, 1} comes out as rank 1 with 3 wins, its keys
  // sorted rather than in field order.
  s.leaderboard.install([] { return std::vector<wordle::LeaderboardEntry>{{"ann", 3, 1}}; });
  s.loser_board.install([] { return std::vector<wordle::LoserBoardEntry>{{"bob", 2, 1}}; });
  EXPECT_EQ(o::wordle_overlay_state_json(),
            R"({"gameState":null,"leaderboard":[{"rank":1,"user_name":"ann","wins":3}],)"
            R"("loserBoard":[{"losses":2,"rank":1,"user_name":"bob"}]})");
}

TEST_F(Documents, GameDocumentsKeepEveryObjectsKeysInByteOrder) {
  auto& s = o::sources();
  s.chess_state.install(broken<chess::ChessState>);
  s.chess_settings.install([] { return chess::default_chess_settings(); });
  auto text = o::chess_overlay_state_json();
  // rfind held to position 0 can match at the very start only, which makes this a starts-with
  // check.
  ASSERT_EQ(text.rfind(R"({"gameState":null,"settings":{)", 0), 0u) << text;
  auto settings = nlohmann::json::parse(text)["settings"];
  std::vector<std::string> keys;
  for (auto& [k, v] : settings.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The text itself is in that order, not only the parsed value.
  EXPECT_LT(text.find("\"board_dark_color\""), text.find("\"board_light_color\""));

  s.chess_state.install([] { return chess::ChessState{}; });
  text = o::chess_overlay_state_json();
  // The closing quote is part of the search, so "board" cannot match a longer key such as
  // "board_dark_color".
  EXPECT_LT(text.find("\"board\""), text.find("\"can_castle_black_kingside\""));
  EXPECT_LT(text.find("\"move_history\""), text.find("\"status\""));
}

// A message's keys are sorted, but the settings keep an order of their own: max_visible stands
// before max_lines, which sorting would turn round. The duration keeps its fraction as 8.0.
TEST_F(Documents, NotificationSettingsAreTheThreeNumbersWithoutEnabled) {
  EXPECT_EQ(o::notifications_state_json(),
            R"({"messages":[],"settings":{"duration_secs":8.0,"max_visible":3,"max_lines":2}})");
  o::sources().pending_chat_notifications.install([] {
    return std::vector<chat_notifications::ChatNotification>{{"n1", "twitch", "ann", "hi", "#ff0000", 7}};
  });
  EXPECT_EQ(o::notifications_state_json(),
            R"({"messages":[{"color":"#ff0000","id":"n1","message":"hi","platform":"twitch","timestamp":7,)"
            R"("username":"ann"}],"settings":{"duration_secs":8.0,"max_visible":3,"max_lines":2}})");
}

TEST_F(Documents, RecordsUseTheirOwnKeyStyles) {
  auto& s = o::sources();
  s.music.install([] { return music::default_music_queue_state(); });
  EXPECT_EQ(o::music_overlay_state_json().rfind("{\"queue\":[],\"currentSong\":null,\"isPlaying\":false", 0), 0u)
      << o::music_overlay_state_json();
  s.tasks.install([] { return task_list::TaskOverlayData{}; });
  EXPECT_EQ(o::task_overlay_state_json().rfind("{\"selected_project\":null,\"settings\":{", 0), 0u);
}

TEST_F(Documents, TimersAreTheFileAsStored) {
  EXPECT_EQ(o::timers_state_json(), "[]");
  // The content is not parsed, so a cut-off array passes through byte for byte. Bytes 0xff and
  // 0xfe occur in no valid UTF-8, and that file gives the fallback, as do a missing file and an
  // unknown data folder.
  write_timers("[{\"name\":\"a\"}, broken");
  EXPECT_EQ(o::timers_state_json(), "[{\"name\":\"a\"}, broken");
  write_timers("[\"\xff\xfe\"]");
  EXPECT_EQ(o::timers_state_json(), "[]");
  storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(root / "home", std::nullopt));
  EXPECT_EQ(o::timers_state_json(), "[]");
}

TEST_F(Documents, SubtitleStateStartsWithItsDefaults) {
  EXPECT_EQ(o::subtitle_state_json(), R"({"text":"","style":"default","timestamp":0,"backgroundEnabled":true,)"
                                      R"("backgroundOpacity":0.75,"backgroundColor":"#000000"})");
}

TEST_F(Documents, SubtitleBackgroundOpacityIsLimitedAndWidened) {
  struct Row {
    float given;
    const char* written;
  };
  // 0.4f has no exact binary form, and widened to double it prints as 0.4000000059604645. 2.0 is
  // cut to 1.0 and -1.0 raised to 0.0, while 0.5 is exact in both types and stays short.
  for (const auto& row : {Row{0.4f, "0.4000000059604645"}, Row{2.0f, "1.0"}, Row{-1.0f, "0.0"}, Row{0.5f, "0.5"}}) {
    o::set_subtitle_background(false, row.given, "");
    EXPECT_NE(o::subtitle_state_json().find(std::string("\"backgroundEnabled\":false,\"backgroundOpacity\":") +
                                            row.written + ",\"backgroundColor\":\"\"}"),
              std::string::npos)
        << o::subtitle_state_json();
  }
}

TEST_F(Documents, SubtitleTextIsStampedAndTheLookLeavesItAlone) {
  // Taken from the wall clock in milliseconds since the epoch, the unit of the stamp. The
  // comparisons allow equality because two calls can fall within one millisecond.
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  o::set_subtitle_text("hello");
  const auto first = o::subtitle_state();
  EXPECT_EQ(first.text, "hello");
  EXPECT_GE(first.timestamp, before);
  // An unknown style name is stored as given, not replaced by the default.
  o::set_subtitle_style("no-such-style");
  o::set_subtitle_background(true, 0.2f, "#00ff00");
  const auto after = o::subtitle_state();
  EXPECT_EQ(after.text, "hello");
  EXPECT_EQ(after.timestamp, first.timestamp);
  EXPECT_EQ(after.style, "no-such-style");
  o::set_subtitle_text("again");
  EXPECT_GE(o::subtitle_state().timestamp, first.timestamp);
}

}  // namespace
}  // namespace corvane::testing
