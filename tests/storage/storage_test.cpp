/*
 * Exercises file storage at two levels: the platform calls that replace, rename and remove files,
 * and the storage layer that finds folders, loads and saves JSON and locks files. The platform
 * tests kill forked writers with SIGKILL and then inspect what is left in the folder. The storage
 * tests feed in a text that does not decode, follow where it ends up, and run competing threads
 * through one lock. Saves and loads may leave work queued, so tests wait or drain before they look
 * at the disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "../whisper_audio/log_lines.hpp"
#include "fw/platform/files.hpp"
#include "storage/files.hpp"
#include "support/temp_home.hpp"

namespace {
using namespace corvane;
namespace fs = std::filesystem;

// The count is unsigned, which gives the tests their unreadable file: {"wins": -1} is valid JSON
// but does not load as Counts.
struct Counts {
  std::uint32_t wins = 0;
  bool operator==(const Counts&) const = default;
};
// The tag carries the type, so argument-dependent lookup finds this mapping in the test's own
// namespace.
inline auto json_mapping(records::tag<Counts>) {
  using namespace records::declare;
  return record<Counts>("Counts", key_style::snake_case, field("wins", &Counts::wins));
}

using StorageTest = corvane::testing::TempHome;

TEST_F(StorageTest, HomeFolderIsCreatedAndFallsBackToWorkingFolder) {
  EXPECT_EQ(storage::data_folder_path(), home / ".corvane");
  EXPECT_TRUE(fs::is_directory(home / ".corvane"));

  // Without a home folder the path is relative to the working folder, so the test moves into its
  // temporary root first. The working folder belongs to the whole process and has to be put back
  // afterwards.
  use_folders(std::nullopt, data);
  const auto cwd = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(storage::data_folder_path(), fs::path(".") / ".corvane");
  EXPECT_TRUE(fs::is_directory(root / ".corvane"));
  fs::current_path(cwd);
}

TEST_F(StorageTest, AppDataFileNeedsTheFolderAndCreatesIt) {
  auto path = storage::app_data_file("x.json", "Failed to create settings directory: {}");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, data / "corvane" / "x.json");
  EXPECT_TRUE(fs::is_directory(data / "corvane"));

  // A regular file in the folder's place makes the creation fail whatever rights the user has,
  // which a permission change would not do for root.
  std::ofstream(root / "blocker") << "a file where the folder should be";
  use_folders(home, root / "blocker");
  auto blocked = storage::app_data_file("x.json", "Failed to create settings directory: {}");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create settings directory: ")) << blocked.error();

  // With no data folder at all the error is a fixed text and the caller's format is not used.
  use_folders(home, std::nullopt);
  EXPECT_EQ(storage::app_data_file("x.json", "{}").error(), "Could not find data directory");
}

TEST_F(StorageTest, MissingFileDiffersFromUnreadableOne) {
  // A missing file is a success holding an empty optional; an error is left for a file that is
  // there but cannot be read.
  EXPECT_FALSE(storage::read_text_file(root / "none.json").value().has_value());
  fs::create_directories(root / "dir.json");
  auto dir = storage::read_text_file(root / "dir.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Is a directory");
  auto loaded = storage::load_json_file<Counts>(root / "dir.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, storage::load_failure::read);
}

TEST_F(StorageTest, WriteReplacesWholeAndKeepsTheFileMode) {
  const auto path = root / "secret.json";
  ASSERT_TRUE(fw::platform::write_file_atomic(path, "old"));
  ::chmod(path.c_str(), 0600);
  // The new text must take over the mode set by hand, or a private file would become readable to
  // others after its next save.
  ASSERT_TRUE(fw::platform::write_file_atomic(path, "new"));
  EXPECT_EQ(slurp(path), "new");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left over: " << e.path();
}

TEST_F(StorageTest, PlatformRenameRemoveAndMakeFolderAnswerInWords) {
  const auto a = root / "a.json", b = root / "b.json";
  ASSERT_TRUE(fw::platform::write_file_atomic(a, "new"));
  ASSERT_TRUE(fw::platform::write_file_atomic(b, "old"));
  ASSERT_TRUE(fw::platform::rename_file(a, b));
  EXPECT_EQ(slurp(b), "new");
  EXPECT_FALSE(fs::exists(a));
  // The first rename moved the source away, so this one fails, and the target must keep what it
  // has.
  EXPECT_EQ(fw::platform::rename_file(a, b).error(), "No such file or directory");
  EXPECT_EQ(slurp(b), "new");

  ASSERT_TRUE(fw::platform::remove_file(b));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fw::platform::remove_file(b)) << "none there is no failure";
  fs::create_directories(root / "dir.json");
  EXPECT_EQ(fw::platform::remove_file(root / "dir.json").error(), "Is a directory");

  ASSERT_TRUE(fw::platform::write_file_atomic(a, "x"));
  struct Case {
    fs::path folder;
    std::optional<std::string> error;
  };
  // A folder that already exists is a success, also when its path ends in a slash, as the third
  // case does. A file in the way fails both as the last part of the path and as a parent.
  for (const auto& c : std::vector<Case>{{root / "one" / "two" / "three", std::nullopt},
                                         {root / "one" / "two", std::nullopt},  // already there
                                         {root / "one" / "two" / "", std::nullopt},
                                         {a, "Not a directory"},
                                         {a / "below", "Not a directory"}}) {
    auto made = fw::platform::make_folders(c.folder);
    if (c.error) {
      ASSERT_FALSE(made) << c.folder;
      EXPECT_EQ(made.error(), *c.error) << c.folder;
    } else {
      EXPECT_TRUE(made) << c.folder << ": " << made.error();
      EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
    }
  }
  EXPECT_EQ(slurp(a), "x");
}

// The new text is 64 MiB against 1 MiB for the old one, so that a kill is likely to land in the
// middle of a write. Either whole text is accepted, because a save may have finished before the
// kill.
TEST_F(StorageTest, KilledWriteLeavesTheOldFileWhole) {
  const auto path = root / "big.json";
  const std::string old_text(1 << 20, 'o');
  ASSERT_TRUE(fw::platform::write_file_atomic(path, old_text));
  const std::string new_text(64 << 20, 'n');
  for (int delay_ms : {1, 5, 20}) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child must not return from here, or it would go on to run the rest of the tests; only
      // the kill ends it.
      for (;;) (void)fw::platform::write_file_atomic(path, new_text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto now = slurp(path);
    EXPECT_TRUE(now == old_text || now == new_text) << "torn file of " << now.size() << " bytes";
  }
}

TEST_F(StorageTest, TemporariesOfKilledWritersAreRemovedAtTheNextRunsFirstWrite) {
  const auto folder = root / "saves";
  fs::create_directories(folder);
  const auto path = folder / "app_settings.json";
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (auto name = e.path().filename().string(); name.find(".tmp-") != std::string::npos) names.push_back(name);
    return names;
  };
  // Files that only look alike, and the temporary of a writer still running (this process's parent).
  const std::vector<std::string> kept = {".notes.tmp-x", "app_settings.json.tmp-1-2", ".a.tmp-12",
                                         ".app_settings.json.tmp-" + std::to_string(::getppid()) + "-0"};
  for (const auto& name : kept) std::ofstream(folder / name) << "mine";

  // A kill storm: each writer killed once it has a temporary open, bounded in rounds.
  const std::string text(4 << 20, 's');
  int rounds_leaving_one = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) (void)fw::platform::write_file_atomic(path, text);
    }
    // The child's pid in the prefix tells its temporary from the kept files and from those left by
    // earlier rounds.
    const std::string own = ".app_settings.json.tmp-" + std::to_string(child) + "-";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // hang check
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline)
      for (const auto& name : temporaries()) writing = writing || name.starts_with(own);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(writing) << "round " << round << ": the writer never started a save";
    // Counted again after the child's death: a kill that lands just after a rename leaves no
    // temporary, so a round may add nothing and only the sum is checked.
    for (const auto& name : temporaries()) rounds_leaving_one += name.starts_with(own);
  }
  ASSERT_GT(rounds_leaving_one, 0);  // some writers died holding one

  // A clean start: its first write into the folder clears what dead writers left.
  const pid_t start = ::fork();
  // The cleanup belongs to a process's first write into a folder. This process has filled the
  // folder only through plain streams, so the forked child still has that first write to make.
  // _exit ends the child without running the test program's exit handlers.
  if (start == 0) ::_exit(fw::platform::write_file_atomic(path, "fresh") ? 0 : 1);
  int status = 0;
  ::waitpid(start, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(path), "fresh");
  auto left = temporaries();
  // A folder is listed in no fixed order, so both lists are sorted. Equality then shows that the
  // dead writers' files are gone and that the others stayed.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected(kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (const auto& name : kept) EXPECT_EQ(slurp(folder / name), "mine") << name;
}

TEST_F(StorageTest, SaveKeepsAnUnreadableFileAside) {
  const auto path = root / "board.json";
  std::ofstream(path) << R"({"wins": -1})";
  EXPECT_EQ(storage::load_json_file_or<Counts>(path, Counts{7}), Counts{7});
  EXPECT_EQ(slurp(path), R"({"wins": -1})");  // reading never replaces it
  ASSERT_TRUE(storage::save_json_file(path, Counts{3}).wait());
  // The save replaced a text that did not load, so that text must survive beside it under the .bad
  // name.
  EXPECT_EQ(slurp(fs::path(path.string() + ".bad")), R"({"wins": -1})");
  EXPECT_EQ(slurp(path), "{\n  \"wins\": 3\n}");
  // A readable file is simply replaced.
  ASSERT_TRUE(storage::save_json_file(path, Counts{4}).wait());
  EXPECT_EQ(slurp(fs::path(path.string() + ".bad")), R"({"wins": -1})");
}

// Each choice, and the warning it leaves (what the default log level shows).
TEST_F(StorageTest, ALoadSetsAnUnreadableFileAsideOnlyWhenAskedTo) {
  const auto path = root / "board.json";
  const auto aside = fs::path(path.string() + ".bad");
  const struct {
    storage::if_unreadable then;
    // Set aside means moved, not copied: the file itself is then gone from its place.
    bool set_aside;
    std::string says;  // empty: no warning names the file
  } cases[] = {{storage::if_unreadable::log, false, path.string() + " could not be read ("},
               {storage::if_unreadable::quiet, false, ""},
               {storage::if_unreadable::set_aside, true, "; kept as " + aside.string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    fs::remove(aside);
    // Written anew for each case, and the old .bad removed, so that no case sees what the one
    // before left.
    std::ofstream(path) << R"({"wins": -1})";
    corvane::testing::LogLines lines("corvane_pro_lib::commands::settings");
    EXPECT_EQ(storage::load_json_file_or<Counts>(path, Counts{7}, c.then), Counts{7});
    ASSERT_TRUE(storage::drain_writes().empty());
    EXPECT_EQ(fs::exists(aside), c.set_aside);
    EXPECT_EQ(fs::exists(path), !c.set_aside);
    // The first count takes every warning that names the file, the second the expected words:
    // together they allow one warning, with the right text.
    EXPECT_EQ(lines.count_at(spdlog::level::warn, path.string()), c.says.empty() ? 0 : 1);
    if (!c.says.empty()) {
      EXPECT_EQ(lines.count_at(spdlog::level::warn, c.says), 1);
    }
  }
  // A file that reads is never set aside.
  const auto good = root / "good.json";
  std::ofstream(good) << R"({"wins": 2})";
  EXPECT_EQ(storage::load_json_file_or<Counts>(good, Counts{7}, storage::if_unreadable::set_aside), Counts{2});
  ASSERT_TRUE(storage::drain_writes().empty());
  EXPECT_FALSE(fs::exists(root / "good.json.bad"));
}

// Eight threads add one eight times each, so 64 is the result only if no addition is lost.
TEST_F(StorageTest, ConcurrentReadModifyWritesUnderTheLockLoseNothing) {
  const auto path = root / "count.json";
  ASSERT_TRUE(storage::save_json_file(path, Counts{0}).wait());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        // Held from the load until the save is done, to the end of the round; a thread loading in
        // between would start from the same number and one addition would vanish.
        auto lock = storage::lock_file(path);
        auto c = storage::load_json_file<Counts>(path).value().value();
        ++c.wins;
        ASSERT_TRUE(storage::save_json_file(path, c).wait());
      }
    });
  for (auto& t : threads) t.join();
  // The extra "." in the path must still lead to the same file.
  EXPECT_EQ(storage::load_json_file<Counts>(root / "." / "count.json").value()->wins, 64u);
}

TEST_F(StorageTest, NonFiniteNumbersAreRefusedNotWrittenAsNull) {
  // nlohmann::json would dump NaN as null, which does not read back as a number, so the encoder
  // has to answer an error instead.
  auto text = storage::encode_pretty(std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "cannot write a non-finite number");
}

}  // namespace
