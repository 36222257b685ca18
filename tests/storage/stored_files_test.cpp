// The table of stored files: it reads, every rule it names is one of the back
// end's, and the writer refuses a file the table does not name, saying which.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/stored_files.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using storage::stored_file;

// Why a table's value has no rule: none named, or a name the rules lack.
std::optional<std::string> rule_refusal(const std::vector<stored_file>& table) {
  // The first value without a rule ends the search, so a table with several bad values reports
  // only the earliest in row order. A file with no values passes without a lookup.
  for (const auto& f : table)
    for (const auto& v : f.values) {
      // A value's rule may be one of the storage's own value words instead of a key in the rules;
      // those are accepted here, before the rules are searched.
      if (std::find(std::begin(storage::kValueWords), std::end(storage::kValueWords), v.rule) !=
          std::end(storage::kValueWords))
        continue;
      // Held in a local so that begin and end below belong to the same range.
      const auto rules = rules::all();
      if (std::none_of(rules.begin(), rules.end(), [&](const rules::Rule& r) { return r.key == v.rule; }))
        return f.name + " " + v.pointer + ": no rule " + v.rule;
    }
  return std::nullopt;
}

const std::string heading = "file\tfolder\towner\theld\tvalues\n";

TEST(StoredFiles, TheTableReadsAndEveryRuleItNamesIsTheBackEnds) {
  // An empty table would pass the rule check below without testing anything.
  ASSERT_FALSE(storage::stored_files().empty());
  const std::vector<stored_file> table(storage::stored_files().begin(), storage::stored_files().end());
  EXPECT_EQ(rule_refusal(table), std::nullopt);
}

// Planted rows: each is refused, naming what is wrong.
TEST(StoredFiles, APlantedRowWithoutItsPartsOrWithAValueWithoutARuleFails) {
  struct Case {
    std::string row;
    std::string refusal;  // of the table's reading, or of the rule check
  };
  const std::vector<Case> cases{
      {"a.json\thome\tmusic\tkept\t/size: ", "line 2 of the stored files: \"/size: \" is not \"/pointer: rule\""},
      {"a.json\thome\tmusic\tkept\t/size", "line 2 of the stored files: \"/size\" is not \"/pointer: rule\""},
      {"a.json\thome\tmusic\tkept\t/size: noSuchRule", "a.json /size: no rule noSuchRule"},
      {"a.json\thome\tmusic\tkept\t/size: queueSize, /name: ", "line 2 of the stored files: \"/name: \" is not \"/pointer: rule\""},
      {"a.json\tdesktop\tmusic\tkept\t", "line 2 of the stored files: no folder \"desktop\""},
      {"a.json\thome\tmusic\tcached\t", "line 2 of the stored files: no way of holding \"cached\""},
      {"a.json\thome\t\tkept\t", "line 2 of the stored files: a file and its owner"},
      {"a.json\thome\tmusic\tkept", "line 2 of the stored files: five columns, separated by tabs"},
      {"a.json\thome\tmusic\tkept\t\na.json\thome\tchess\tkept\t", "line 3 of the stored files: a.json twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto read = storage::read_stored_files(heading + c.row + "\n");
    // A reading error and a rule refusal end up in the same optional. A planted row that passes
    // both gives nullopt and fails the comparison.
    const auto got = read ? rule_refusal(*read) : std::optional(read.error());
    EXPECT_EQ(got, c.refusal);
  }
  // The counterpart to the planted rows: two values in one column, one with a * in its pointer,
  // pass both checks, so the refusals above come from what was planted.
  auto fine = storage::read_stored_files(heading + "a.json\thome\tmusic\tkept\t/size: queueSize, /*/name: timerName\n");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(rule_refusal(*fine), std::nullopt);
}

using StoredFilesWriter = TempHome;

TEST_F(StoredFilesWriter, AFileTheTableDoesNotNameIsRefusedNamingItAndNotWritten) {
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> refusal;
  };
  // The table is matched by folder as well as name: tasks.json is written in the home folder and
  // refused in the app data folder.
  const std::vector<Case> cases{
      {home_file("notes.json"),
       "notes.json is not in the table of stored files (src/storage/stored-files.tsv) for the home folder"},
      {app_data_file("tasks.json"),  // the table keeps it in the home folder
       "tasks.json is not in the table of stored files (src/storage/stored-files.tsv) for the app data folder"},
      {config / "vessrin-pro" / "notes.json",
       "notes.json is not in the table of stored files (src/storage/stored-files.tsv) for the config folder"},
      {home_file("tasks.json"), std::nullopt},
      {app_data_file("music_settings.json"), std::nullopt},
      {config / "vessrin-pro" / "hue_config.json", std::nullopt},
      {home / "elsewhere.json", std::nullopt},  // not a storage folder's
      // The same folders spelled otherwise.
      {data / "corvane" / "." / "notes.json",
       "notes.json is not in the table of stored files (src/storage/stored-files.tsv) for the app data folder"},
      {home / ".corvane" / "x" / ".." / "notes.json",
       "notes.json is not in the table of stored files (src/storage/stored-files.tsv) for the home folder"},
      {std::filesystem::path(data.string() + "//corvane//notes.json"),
       "notes.json is not in the table of stored files (src/storage/stored-files.tsv) for the app data folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // With the folder in place, a missing one cannot be why a file is not on disk.
    std::filesystem::create_directories(c.path.parent_path());
    auto written = storage::write_text_file(c.path, "{}");
    const auto result = written.wait();
    // The error text alone would not show that the write was turned away by the check, so
    // refused() is asked as well.
    if (c.refusal) {
      EXPECT_TRUE(written.refused());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
      EXPECT_FALSE(on_disk(c.path));
    } else {
      EXPECT_TRUE(result) << result.error();
      EXPECT_TRUE(on_disk(c.path));
    }
  }
}

// A file written beside another at once (an old file's backup) passes the same check.
TEST_F(StoredFilesWriter, AFileWrittenBesideAnotherIsRefusedWhenTheTableDoesNotNameIt) {
  std::filesystem::create_directories(data / "corvane");
  auto refused = storage::write_beside_now(app_data_file("automations.json.old"), "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "automations.json.old is not in the table of stored files (src/storage/stored-files.tsv) for the app data "
            "folder");
  EXPECT_FALSE(on_disk(app_data_file("automations.json.old")));
  // Same folder and same automations.json beginning as the refused name, so the ending alone
  // decides.
  auto listed = storage::write_beside_now(app_data_file("automations.json.legacy.bak"), "{}");
  EXPECT_TRUE(listed) << listed.error();
}

}  // namespace
}  // namespace corvane::testing
