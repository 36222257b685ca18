#pragma once
// The table of stored files (src/storage/stored-files.tsv, compiled in): every
// file Corvane stores, its folder, the module that owns it, how that module
// holds it, and the rule in src/rules of each value a streamer gives it.
// Under test the writer refuses a file of the storage folders that the table
// does not name there, so a new file cannot pass the suites unlisted
// (CONTRIBUTING, "Adding a stored file").
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

// A value's rule: a rule's key in src/rules, "shortcut" (the global-shortcut
// rule), "sectionStart" and "sectionDuration" (a timeline section's bounds,
// which its timeline's length sets), or why a value needs none: "flag" (true
// or false), "choice" (one of its type's names), "made" (Corvane makes it: ids,
// times, counts), "service" (a service's own: tokens, reward ids), "secret"
// (stored protected; a record none of whose kind is stored yet is "made" too).
// "none yet" marks a value still owed a rule: the one list of them.
inline constexpr std::string_view kValueWords[] = {"shortcut", "sectionStart", "sectionDuration", "flag", "choice",
                                                   "made",     "service",      "secret",          "none yet"};
struct stored_value {
  std::string pointer;  // JSON pointer; "*" stands for any index or key
  std::string rule;
};

// Whether `pointer` (of a value in a stored document, indexes as "*") is the
// row's: the same keys, where the row's "*" stands for any one.
bool names_value(const stored_value& row, std::string_view pointer);

struct stored_file {
  std::string name;
  std::string folder;  // "home", "app data" or "config"
  std::string owner;   // the module
  std::string held;    // "kept", "read each time" or "handed over"
  std::vector<stored_value> values;
};

// The table as compiled in.
std::span<const stored_file> stored_files();
// A table's text read, or the first line it cannot read and why.
std::expected<std::vector<stored_file>, std::string> read_stored_files(std::string_view tsv);

// Why `path` is not a file the table names: it lies in a storage folder
// (home, app data, the configuration folder's) under a name the table does not
// give that folder. Nothing for a path outside the storage folders.
std::optional<std::string> unlisted_file(const std::filesystem::path& path,
                                         std::span<const stored_file> table = stored_files());

namespace testing {
// On: the writer refuses a write or removal of an unlisted file with
// unlisted_file's text. The suites' fresh homes and the driver under test
// (CORVANE_CHECK_STORED_FILES=1) turn it on.
void refuse_unlisted_files(bool on);
}  // namespace testing

}  // namespace corvane::storage
