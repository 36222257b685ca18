/*
 * Runs each music test against its own home folder and clears the music state held in memory
 * around it. A test seeds the state file, calls the music functions and then compares their answer
 * with what is on disk. Clearing the memory acts as a restart: the next call has to read the file
 * again.
 */
#pragma once
// The music queue in a temporary home, with helpers to seed music_state.json.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/music/music.hpp"
#include "fw/runtime.hpp"
#include "log_lines.hpp"
#include "records/codec.hpp"
#include "support/temp_home.hpp"

namespace corvane::music {

// Blocks the calling thread until the task has finished on the global runtime, and rethrows an
// exception the task ended with.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

// Everything else follows from the id, so two songs made from the same arguments compare equal.
inline Song song(std::string id, std::string source = "") {
  if (source.empty()) source = "https://www.youtube.com/watch?v=" + id;
  return Song{id, "Title " + id, "Artist " + id, 100, "", source, "youtube", "viewer", "2026-01-01T00:00:00+00:00"};
}

inline std::vector<std::string> ids(const std::vector<Song>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s.id);
  return out;
}

class MusicTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_music_memory();
  }
  void TearDown() override {
    reset_music_memory();
    TempHome::TearDown();
  }
  // Puts `state` in music_state.json as if a former run had saved it.
  void store(const MusicQueueState& state) {
    storage::drain_writes();  // no handed-over save lands after this one
    // An ofstream does not create missing folders.
    std::filesystem::create_directories(data / "corvane");
    std::ofstream(app_data_file("music_state.json")) << records::write_pretty(state);
    // Comes after the file is written, so the next call reads it instead of a state left in
    // memory.
    reset_music_memory();
  }
  // Reads the file, not the memory. An unreadable file marks the test as failed and gives an empty
  // state, so the caller can go on.
  MusicQueueState stored() {
    auto s = records::read_text<MusicQueueState>(slurp(app_data_file("music_state.json")));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? *s : MusicQueueState{};
  }
  bool state_file_exists() const { return on_disk(app_data_file("music_state.json")); }

  corvane::testing::LogLines logs{"corvane_pro_lib::commands::music"};
};

}  // namespace corvane::music
