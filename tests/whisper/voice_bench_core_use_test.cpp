// The voice bench's reading of where the driver's cores went in a run: the cores of its
// --cores list, each process's CPU time between two readings of its threads, and the cores'
// idle and stolen time from /proc/stat; and the cores it holds OBS to.
#include "core_use.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::bench {
namespace {

std::vector<int> members(const cpu_set_t& set) {
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

cpu_set_t set_of(std::initializer_list<int> cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  return set;
}

// OBS is held to these: the bench's cores but the driver's, whichever of them the bench has.
TEST(VoiceBenchCoreUse, TheCoresBesidesTheDriversAreTheBenchsOthers) {
  struct Case {
    cpu_set_t mine;
    const char* driver;
    const char* besides;
  };
  for (const Case& c : {Case{core_set("0-14"), "0,1", "2,3,4,5,6,7,8,9,10,11,12,13,14"}, Case{set_of({0, 1}), "0,1", ""},
                        Case{set_of({0, 1, 5}), "0-1", "5"}, Case{set_of({2, 3}), "0,1", "2,3"},
                        Case{set_of({0, 1, 2}), "1", "0,2"}, Case{set_of({0, 1, 64, 1023}), "0,1", "64,1023"}})
    EXPECT_EQ(cores_besides(c.mine, core_set(c.driver)), c.besides) << c.driver;
}

TEST(VoiceBenchCoreUse, EveryFormOfTasksetsListNamesItsCores) {
  struct Case {
    const char* list;
    std::vector<int> cores;
  };
  for (const Case& c : {Case{"0,1", {0, 1}}, Case{"0-3", {0, 1, 2, 3}}, Case{"0-3,8", {0, 1, 2, 3, 8}}, Case{"1-1", {1}},
                        Case{"13,14", {13, 14}}, Case{"0-6:2", {0, 2, 4, 6}}, Case{"2-3,6,9-13:2", {2, 3, 6, 9, 11, 13}}})
    EXPECT_EQ(members(core_set(c.list)), c.cores) << c.list;
}

// Between the readings a thread may end (the dictation's capture thread does at the release),
// start, or end and leave its id to a new one; the process may end.
TEST(VoiceBenchCoreUse, EachThreadCountsWhatItRanBetweenTheReadingsWhateverEndedOrStarted) {
  struct Case {
    const char* what;
    ThreadTimes before, after;
    double ms;
  };
  for (const Case& c : {
           Case{"all live", {{10, 100e6}, {11, 50e6}}, {{10, 150e6}, {11, 70e6}}, 70},
           Case{"one ended", {{10, 100e6}, {11, 80e6}}, {{10, 150e6}}, 50},
           Case{"one started", {{10, 100e6}}, {{10, 150e6}, {12, 30e6}}, 80},
           Case{"one's id taken by a new one", {{10, 100e6}, {11, 80e6}}, {{10, 150e6}, {11, 5e6}}, 55},
           Case{"the process ended", {{10, 100e6}, {11, 80e6}}, {}, 0},
       })
    EXPECT_DOUBLE_EQ(ran_ms(c.before, c.after), c.ms) << c.what;
}

TEST(VoiceBenchCoreUse, ThreadsAreReadFromTheTaskFolderAndOneGoneMidReadIsLeftOut) {
  testing::TempDir dir;
  const auto tasks = dir.path / "task";
  for (const char* tid : {"41", "42", "43"}) std::filesystem::create_directories(tasks / tid);
  std::ofstream(tasks / "41" / "schedstat") << "1234567 890 12\n";
  std::ofstream(tasks / "43" / "schedstat") << "7654321 0 3\n";
  // 42 ended between the folder's listing and the read of its file.
  EXPECT_EQ(thread_times(tasks), (ThreadTimes{{41, 1234567}, {43, 7654321}}));
  EXPECT_TRUE(thread_times(dir.path / "gone").empty());
}

TEST(VoiceBenchCoreUse, OnlyTheNamedCoresLinesCountNotTheMachinesTotal) {
  // The total's first figure, user time, reads as a core's number to a careless parse.
  const std::string stat =
      "cpu  5 0 3 900 7 0 0 2 0 0\n"
      "cpu0 1 0 1 300 1 0 0 1 0 0\n"
      "cpu1 2 0 1 200 2 0 0 0 0 0\n"
      "cpu5 2 0 1 400 4 0 0 1 0 0\n"
      "intr 123 4 5\n"
      "ctxt 99\n";
  struct Case {
    cpu_set_t cores;
    double idle, stolen;
  };
  for (const Case& c : {Case{set_of({5}), 404, 1}, Case{set_of({0, 1}), 503, 1}, Case{set_of({0, 1, 5}), 907, 2},
                        Case{set_of({7}), 0, 0}}) {
    std::istringstream in(stat);
    const CoreTicks t = core_ticks(in, c.cores);
    EXPECT_EQ(t.idle, c.idle) << ::testing::PrintToString(members(c.cores));
    EXPECT_EQ(t.stolen, c.stolen) << ::testing::PrintToString(members(c.cores));
  }
}

}  // namespace
}  // namespace corvane::bench
