// The timeline clock and its commands over a test clock, with a temporary home.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "commands/timeline/timeline.hpp"
#include "invoke_helpers.hpp"
#include "support/progress_capture.hpp"
#include "records/codec.hpp"
#include "storage/folders.hpp"
#include "support/held_disk.hpp"
#include "support/temp_home.hpp"
#include "../whisper_audio/log_lines.hpp"
#include "log/print.hpp"

namespace corvane::commands {
// Exercises the timeline clock, whose state belongs to the process and whose time comes from the
// fixture's now, so elapsed values are exact and need no waiting. Saves are handed to a background
// writer, so the helpers wait for storage::drain_writes before they read the printed lines or
// replace the file. Calling reset_timeline and then timeline_init stands for closing the
// application and opening it again. Most tests call the timeline functions directly, while the
// last goes through the command dispatcher, for which bind_timeline is declared here.
void bind_timeline(dispatch::Bindings&);
}

namespace corvane::timeline {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class Timeline : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    // The temporary home has to exist first, so that no save of the test reaches the real one.
    TempHome::SetUp();
    reset_timeline();
    // The lambda holds a pointer to this fixture, which is why TearDown clears the source before
    // the fixture is destroyed.
    set_now_source([this] { return now.load(); });
    progress.emplace();
  }
  void TearDown() override {
    progress.reset();
    set_now_source(nullptr);
    reset_timeline();
    TempHome::TearDown();
  }
  // The lines printed since the last call, once the clock's handed-over
  // saves have landed (each says "saved" only then).
  std::string printed() {
    storage::drain_writes();
    const std::string all = progress->all();
    // Returns only the text after the last position. Tests also call printed() and drop the
    // result, to skip the output of their setup.
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  fs::path file() const { return home_file("timeline_data.json"); }
  // Written behind the writer's back, once the clock's handed-over saves are done.
  void put_file(const std::string& text) {
    storage::drain_writes();
    // Before the first save the folder may not exist, and the stream would then fail to open
    // without a word.
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  // Atomic because the reader threads of one test ask for the time while others run.
  std::atomic<std::uint64_t> now{1000};
  // Optional so that the capture starts after the home is set up and ends before it is taken down.
  std::optional<corvane::testing::ProgressCapture> progress;
  std::size_t seen_ = 0;
};

// Runs the commands from each of four starting states and checks the returned state, the printed
// lines, whether a save happened and whether the clock runs on.
TEST_F(Timeline, StateMachine) {
  enum From { Stopped, Running, Paused, Loaded };
  const std::string stored = R"({"is_paused":true,"paused_elapsed_seconds":754})";
  // Brings the clock to a known state with now at 2000. Running began at 1000 and so stands at
  // 1000 seconds, Paused stopped at 1300 and stands at 300, Loaded takes 754 from the file.
  auto enter = [&](From from) {
    reset_timeline();
    remove_from_disk(file());
    now = 1000;
    if (from == Running || from == Paused) timeline_start();
    if (from == Paused) {
      now = 1300;
      timeline_pause();
    }
    if (from == Loaded) {
      put_file(stored);
      timeline_init();
    }
    now = 2000;
    // Drops the lines of the setup and waits for its saves, so neither is credited to the command
    // under test.
    printed();
  };
  struct Row {
    From from;
    const char* command;
    bool running;
    std::uint64_t elapsed;
    std::string line;
    bool saved;
  };
  const std::string loaded = "📂 [Timeline] Loaded state from disk\n📂 [Timeline] Loaded config (starting paused)\n";
  const std::string jumped = "⏭️ [Timeline] Jumped to 60 seconds\n";
  const std::string resumed = "▶️ [Timeline] Resumed from pause\n";
  // Paused and Loaded differ although neither is counting: reset restarts a clock that was started
  // in this process but leaves a loaded one stopped, and init reads the file again only for a
  // clock that was not started here. A start while running changes nothing and prints no line of
  // its own, yet it still saves.
  const Row rows[] = {
      {Stopped, "start", true, 0, "🚀 [Timeline] Started at Unix time 2000\n", true},
      {Running, "start", true, 1000, "", true},
      {Paused, "start", true, 300, resumed, true},
      {Loaded, "start", true, 754, resumed, true},
      {Stopped, "pause", false, 0, "", false},
      {Running, "pause", false, 1000, "⏸️ [Timeline] Paused at 1000 seconds\n", true},
      {Paused, "pause", false, 300, "", false},
      {Loaded, "pause", false, 754, "", false},
      {Stopped, "reset", false, 0, "🔄 [Timeline] Reset to 0 (stopped)\n", true},
      {Running, "reset", true, 0, "🔄 [Timeline] Reset to 0 (restarted)\n", true},
      {Paused, "reset", true, 0, "🔄 [Timeline] Reset to 0 (restarted)\n", true},
      {Loaded, "reset", false, 0, "🔄 [Timeline] Reset to 0 (stopped)\n", true},
      {Stopped, "jump", false, 60, jumped, true},
      {Running, "jump", true, 60, jumped, true},
      {Paused, "jump", false, 60, jumped, true},
      {Loaded, "jump", false, 60, jumped, true},
      {Stopped, "init", false, 754, loaded, false},
      {Running, "init", true, 1000, "", false},  // a clock started here is newer than the file
      {Paused, "init", false, 300, "", false},
      {Loaded, "init", false, 754, loaded, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " from " + std::to_string(r.from));
    enter(r.from);
    const std::string command = r.command;
    // init needs a file to load. For the other commands the file is removed, so that its mere
    // presence afterwards proves a save.
    if (command == "init") put_file(stored);
    else remove_from_disk(file());
    const auto s = command == "start"   ? timeline_start()
                   : command == "pause" ? timeline_pause()
                   : command == "reset" ? timeline_reset()
                   : command == "jump"  ? timeline_jump_to(60)
                                        : timeline_init();
    EXPECT_EQ(s.is_running, r.running);
    EXPECT_EQ(s.elapsed_seconds, r.elapsed);
    storage::drain_writes();  // the clock's saves are handed over
    // init has its file from the start, so a save would show as changed text instead.
    const bool saved = command == "init" ? slurp(file()) != stored : on_disk(file());
    EXPECT_EQ(saved, r.saved);
    EXPECT_EQ(printed(), r.line + (r.saved ? "💾 [Timeline] State saved to disk\n" : ""));
    now = 2010;  // running clocks count on, the others stay
    EXPECT_EQ(timeline_elapsed_seconds(), r.elapsed + (r.running ? 10 : 0));
  }
}

// A save the disk refuses is said once, by the timeline's own line: no
// storage line beside it, and no "saved" before or after it.
TEST_F(Timeline, AFailedSaveIsSaidOnce) {
  corvane::testing::LogLines storage_lines("corvane_pro_lib::commands::settings");
  corvane::testing::LogLines timeline_lines("corvane_pro_lib::commands::timeline");
  {
    corvane::testing::HeldDisk disk;
    // Filled before it is released, so the save of the start below meets a disk without space.
    disk.fill();
    disk.release();
    timeline_start();
    // The failed write is not handed back here either, since a caller that logged it would report
    // the same failure twice.
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(printed(), "🚀 [Timeline] Started at Unix time 1000\n");
  EXPECT_EQ(timeline_lines.count_at(spdlog::level::err, "[Timeline] Failed to save: No space left on device"), 1);
  EXPECT_EQ(timeline_lines.count(""), 1);
  EXPECT_EQ(storage_lines.count(""), 0);
}

TEST_F(Timeline, PauseFreezesAndStartCountsOn) {
  EXPECT_EQ(timeline_start().started_at, 1000u);
  now = 1600;
  EXPECT_EQ(timeline_pause().elapsed_seconds, 600u);
  now = 9000;
  EXPECT_EQ(timeline_get_state().elapsed_seconds, 600u);
  auto s = timeline_start();
  EXPECT_EQ(s.elapsed_seconds, 600u);
  // Resuming moves the start time instead of adding up pauses: 9000 minus the 600 seconds already
  // counted gives 8400. At 9005 the clock therefore reads 605.
  EXPECT_EQ(s.started_at, 8400u);
  now = 9005;
  EXPECT_EQ(timeline_elapsed_seconds(), 605u);
  // Stored, the paused clock and the plan come back in the next process.
  timeline_pause();
  const auto text = slurp(file());
  // Checks only the two ends of the file, because the id and the plan between them are not the
  // subject here.
  EXPECT_TRUE(text.starts_with("{\n  \"config\": {\n    \"id\": ")) << text;
  EXPECT_TRUE(text.ends_with("\n  \"started_at_unix\": 8400,\n  \"paused_elapsed_seconds\": 605,\n  \"is_paused\": true\n}"))
      << text;
}

// The plan lasts 10800 seconds, so the percentage is the position divided by 108. A section
// includes its start and excludes its end: 899 is still Intro, 900 (15 minutes) is Main Content,
// and at 10800 no section is left. Beyond the end the progress stays at 100.
TEST_F(Timeline, SectionsAlongTheBuiltInPlan) {
  struct Row {
    std::uint64_t at;
    const char* current;
    const char* next;
    float progress;
  } rows[] = {
      {0, "Intro", "Main Content", 0.0f},        {899, "Intro", "Main Content", 899.0f / 108.0f},
      {900, "Main Content", "Wrap Up", 900.0f / 108.0f}, {10800, "", "", 100.0f},
      {99999, "", "", 100.0f},  // past the end
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.at);
    auto s = timeline_jump_to(r.at);
    EXPECT_EQ(s.current_section ? s.current_section->key : "", r.current);
    EXPECT_EQ(s.next_section ? s.next_section->key : "", r.next);
    EXPECT_FLOAT_EQ(s.progress_percent, r.progress);
  }
}

TEST_F(Timeline, SectionCommandsKeepTheListSortedByStart) {
  auto keys = [](const TimelineState& s) {
    std::vector<std::string> out;
    for (const auto& x : s.config.sections) out.push_back(x.key);
    return out;
  };
  // Starts at minute 15 like Main Content and is placed after it: on equal starts the older
  // section stays in front.
  auto s = timeline_add_section("Same start", std::nullopt, 15, 10, "#111111").value();
  EXPECT_EQ(keys(s), (std::vector<std::string>{"Intro", "Main Content", "Same start", "Wrap Up"}));
  EXPECT_EQ(s.config.sections[2].subkey, std::nullopt);
  s = timeline_add_section("Nothing", "", 20, 1, "#222222").value();
  // An empty subkey is kept as given and is not turned into an absent one.
  EXPECT_EQ(s.config.sections[3].subkey, "");
  // At 1000 seconds Main Content and Same start both apply, and the first in the list wins. The
  // next section is the first one that starts later than now, so Same start, begun at 900, is
  // passed over for Nothing at 1200.
  s = timeline_jump_to(1000);
  EXPECT_EQ(s.current_section->key, "Main Content");
  EXPECT_EQ(s.next_section->key, "Nothing");
  // Nothing covers this second as well, but Main Content stands before it in the list and still
  // wins.
  s = timeline_jump_to(1200);
  EXPECT_EQ(s.current_section->key, "Main Content");

  // An edited copy is matched to the stored section by its id. Minute 170 moves Intro behind Wrap
  // Up.
  auto intro = s.config.sections[0];
  intro.start_minutes = 170;
  intro.duration_minutes = 10;
  // Discards the lines of the additions and jumps, so the text read later holds only the three
  // updates.
  printed();
  s = timeline_update_section(intro).value();
  EXPECT_EQ(keys(s), (std::vector<std::string>{"Main Content", "Same start", "Nothing", "Wrap Up", "Intro"}));
  auto moved = s.config.sections[3];
  moved.start_minutes = 0;  // before all others
  s = timeline_update_section(moved).value();
  EXPECT_EQ(keys(s).front(), "Wrap Up");
  auto unknown = moved;
  unknown.id = "no such id";
  // An unknown id leaves the sections as they are, but the call still succeeds, prints its line
  // and saves. That makes it the third of the updates counted below.
  EXPECT_EQ(timeline_update_section(unknown)->config.sections, s.config.sections);
  // Each change's line at once, its "saved" once its write has landed.
  const std::string three = printed();
  // Counts occurrences instead of comparing the whole text, because the writer's "saved" lines can
  // fall between the update lines in more than one order.
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = three.find(line); at != std::string::npos; at = three.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("✏️ [Timeline] Updated section\n"), 3u) << three;
  EXPECT_EQ(count("💾 [Timeline] State saved to disk\n"), 3u) << three;
  EXPECT_TRUE(three.starts_with("✏️ [Timeline] Updated section\n")) << three;

  // A whole plan keeps its order until a section command sorts it.
  TimelineConfig twice = s.config;
  // Out of order and with one id used twice, to show that a whole plan is taken over without
  // sorting or removing duplicates.
  twice.sections = {{"dup", "B", std::nullopt, 30, 5, "#bbbbbb"}, {"x", "A", std::nullopt, 0, 5, "#aaaaaa"},
                    {"dup", "C", std::nullopt, 60, 5, "#cccccc"}};
  EXPECT_EQ(keys(*timeline_update_config(twice)), (std::vector<std::string>{"B", "A", "C"}));
  // Removal takes out every section with the id, so both B and C go.
  s = timeline_remove_section("dup");
  EXPECT_EQ(keys(s), std::vector<std::string>{"A"});
  printed();
  // Removing an id that is not there still prints its line and saves.
  timeline_remove_section("gone");
  EXPECT_EQ(printed(), "➖ [Timeline] Removed section gone\n💾 [Timeline] State saved to disk\n");
}

TEST_F(Timeline, AClockSavedRunningComesBackPausedAtItsSavedElapsed) {
  timeline_start();
  now = 1300;
  timeline_update_config(default_timeline_config());  // saved at 300 seconds in
  // These 200 seconds come after the last save and are lost with the process.
  now = 1500;
  reset_timeline();  // the application closed; it opens again the next day
  // Computed from the stored start time, the elapsed would now be 86400. The saved 300 has to win.
  now = 1000 + 86400;
  auto s = timeline_init();
  EXPECT_FALSE(s.is_running);
  EXPECT_EQ(s.elapsed_seconds, 300u);
  now = 1000 + 86400 + 50;
  EXPECT_EQ(timeline_elapsed_seconds(), 300u);
  // Starting again continues from the saved 300 seconds and not from zero.
  EXPECT_EQ(timeline_start().elapsed_seconds, 300u);

  // A file of an earlier version, saved running, holds no elapsed of its own.
  reset_timeline();
  put_file(R"({"started_at_unix":1000,"paused_elapsed_seconds":0,"is_paused":false})");
  // The elapsed is taken as stored, 0, although the start time alone would give 86450 seconds by
  // now.
  EXPECT_EQ(timeline_init().elapsed_seconds, 0u);

  reset_timeline();
  put_file(R"({"started_at_unix":1000})");  // no is_paused: not loaded
  printed();
  EXPECT_EQ(timeline_init().elapsed_seconds, 0u);
  EXPECT_EQ(printed(), "");
}

TEST_F(Timeline, TheExitSavesARunningClockAndTouchesNothingElse) {
  timeline_start();  // saved at 0 seconds in
  now = 1400;
  save_running_timeline();
  reset_timeline();  // closed at 400 seconds; opened again later
  // The exit save recorded 400 seconds. Counting from the start time would give 8000.
  now = 9000;
  EXPECT_EQ(timeline_init().elapsed_seconds, 400u);

  // A process that never showed the timeline leaves the file as it is.
  reset_timeline();
  const std::string saved = R"({"started_at_unix":1000,"paused_elapsed_seconds":300,"is_paused":true})";
  put_file(saved);
  save_running_timeline();
  std::ifstream in(file(), std::ios::binary);
  // The file was put there in compact form, whereas a save writes the indented one, so even a
  // rewrite with the same values would be noticed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), saved);
}

// Three threads read the clock while the main thread pauses and starts it a hundred times. Both
// steps touch the start time and the stored elapsed, so a reader that saw one half changed and the
// other not could count the 600 seconds twice and report 1200.
TEST_F(Timeline, ReadersNeverSeeMoreThanTheTrueElapsed) {
  timeline_start();
  now = 1600;  // the clock stands still: the true elapsed stays 600
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> worst{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto e = std::max(timeline_elapsed_seconds(), get_timeline_state().elapsed_seconds);
        // Keeps the largest value seen by all threads. A failed exchange loads the current value
        // into w, so the loop ends as soon as another thread has stored one at least as large.
        auto w = worst.load();
        while (e > w && !worst.compare_exchange_weak(w, e)) {
        }
      }
    });
  log::set_progress_stream(nullptr);
  for (int i = 0; i < 100; ++i) {
    timeline_pause();
    timeline_start();
  }
  // Has to be set before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(worst.load(), 600u);
  EXPECT_EQ(timeline_elapsed_seconds(), 600u);
}

// Sends the commands through the dispatcher with JSON arguments, as a caller outside the process
// would give them, and checks that a refused call leaves no trace.
TEST_F(Timeline, ArgumentsAreCheckedBeforeAnythingChanges) {
  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_timeline(*b);
  auto d = corvane::testing::make_dispatcher(b);
  struct Case {
    const char* command;
    json args;
    const char* names;  // the key the rejection names
  } rejected[] = {
      {"timeline_jump_to", {{"seconds", -1}}, "seconds"},
      {"timeline_jump_to", {{"seconds", 1.5}}, "seconds"},
      {"timeline_set_theme", {{"theme", "Modern"}}, "theme"},
      {"timeline_add_section",
       {{"key", "k"}, {"startMinutes", 4294967296}, {"durationMinutes", 1}, {"color", "#1"}},
       "startMinutes"},
      {"timeline_add_section", {{"key", "k"}, {"startMinutes", 1}, {"durationMinutes", -1}, {"color", "#1"}},
       "durationMinutes"},
  };
  // Covers negative and fractional numbers, a theme that is not accepted, and 4294967296, which is
  // one more than an unsigned 32-bit value can hold.
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.command);
    auto r = corvane::testing::call(d, c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.dump().find(c.names), std::string::npos) << r.value.dump();
  }
  // An accepted change is saved, so the absence of the file shows that none of the calls got as
  // far as changing the clock.
  EXPECT_FALSE(on_disk(file()));

  // A section past the stream's end is refused as the window refuses it.
  auto r = corvane::testing::call(
      d, "timeline_add_section",
      {{"key", "Late"}, {"subkey", nullptr}, {"startMinutes", 4294967295u}, {"durationMinutes", 4294967295u}, {"color", "#111111"}});
  // The largest 32-bit values get through the argument check that stopped 4294967296, so this
  // refusal comes from the plan's own limits and carries a message instead of a key name.
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Enter a whole number from 0 to 179");
  EXPECT_FALSE(on_disk(file()));
  r = corvane::testing::call(
      d, "timeline_add_section",
      {{"key", "Late"}, {"subkey", nullptr}, {"startMinutes", 179}, {"durationMinutes", 1}, {"color", "#111111"}});
  // Minute 179 plus a duration of 1 ends exactly at 180, the end of the plan, and is the latest
  // start that fits.
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Index 3 is behind the three built-in sections, as this one starts last. The null subkey is
  // still null in the reply.
  EXPECT_TRUE(r.value["config"]["sections"][3]["subkey"].is_null());
  r = corvane::testing::call(d, "timeline_jump_to", {{"seconds", 10000}});
  // 10000 seconds is 166 minutes and 40 seconds, so of all sections only Late, at 10740 seconds,
  // is still to come.
  EXPECT_EQ(r.value["next_section"]["key"], "Late");
  r = corvane::testing::call(d, "timeline_set_theme", {{"theme", "ruler"}});
  EXPECT_EQ(r.value["config"]["theme"], "ruler");
  // The reply must equal what the record writer gives for the same state. Both sides are compared
  // as parsed JSON, so member order does not matter.
  EXPECT_EQ(json::parse(records::write_compact(get_timeline_state())), r.value);
}

}  // namespace
}  // namespace corvane::timeline
