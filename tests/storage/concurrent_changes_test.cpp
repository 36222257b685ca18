// The harness that runs two changes of one file at once: a read-modify-write
// that takes the file's lock keeps both changes, one that does not loses one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "storage/files.hpp"
#include "support/concurrent_changes.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using ConcurrentChanges = TempHome;

std::vector<std::string> read_names(const std::filesystem::path& path) {
  auto text = storage::read_text_file(path);
  if (!text || !*text) return {};
  return nlohmann::json::parse(**text).get<std::vector<std::string>>();
}

void append(const std::filesystem::path& path, const std::string& name, bool locked) {
  storage::file_lock lock;
  if (locked) lock = storage::lock_file(path);
  auto names = read_names(path);
  names.push_back(name);
  auto written = storage::write_text_file(path, nlohmann::json(names).dump());
  lock.unlock();
  storage::hand_over(written);
}

TEST_F(ConcurrentChanges, AChangeWithoutTheFilesLockLosesTheOther) {
  const auto path = data / "names.json";
  std::filesystem::create_directories(data);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    ASSERT_TRUE(storage::write_text_file(path, "[]").wait());
    ASSERT_TRUE(run_interleaved([&] { append(path, "first", locked); }, [&] { append(path, "second", locked); }));
    ASSERT_TRUE(storage::drain_writes().empty());
    EXPECT_EQ(read_names(path).size(), locked ? 2u : 1u);
  }
}

// The read the docs prescribe locks around its own read: the harness still
// catches a change that keeps no lock of its own from its read to its write.
void append_loaded(const std::filesystem::path& path, const std::string& name, bool locked) {
  storage::file_lock lock;
  if (locked) lock = storage::lock_file(path);
  auto names = storage::load_json_file<std::vector<std::string>>(path).value().value_or(std::vector<std::string>{});
  names.push_back(name);
  auto written = storage::write_text_file(path, nlohmann::json(names).dump());
  lock.unlock();
  storage::hand_over(written);
}

TEST_F(ConcurrentChanges, AChangeReadThroughLoadJsonFileWithoutTheFilesLockLosesTheOther) {
  const auto path = data / "clips.json";
  std::filesystem::create_directories(data);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    ASSERT_TRUE(storage::write_text_file(path, "[]").wait());
    ASSERT_TRUE(run_interleaved([&] { append_loaded(path, "first", locked); },
                                [&] { append_loaded(path, "second", locked); }));
    ASSERT_TRUE(storage::drain_writes().empty());
    EXPECT_EQ(read_names(path).size(), locked ? 2u : 1u);
  }
}

TEST_F(ConcurrentChanges, AChangeThatReadsNoFileIsNotInterleaved) {
  int ran = 0;
  EXPECT_FALSE(run_interleaved([&] { ++ran; }, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace corvane::testing
