/*
 * Parses the compiled-in table of stored files and matches paths and JSON pointers against its
 * rows. stored_files parses the text once, on first use, and every later call shares that result.
 * unlisted_file finds the storage folder a path lies in, then looks for its name among that
 * folder's rows. The writer asks refused_as_unlisted before it queues a change, and that check
 * does nothing until refuse_unlisted_files turns it on.
 */
#include "storage/stored_files.hpp"

#include <array>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "log/log.hpp"
#include "storage/folders.hpp"

namespace corvane::storage {
namespace detail {
extern const std::string_view stored_files_tsv;
}

namespace {

constexpr std::array folders{std::string_view("home"), std::string_view("app data"), std::string_view("config")};
constexpr std::array holds{std::string_view("kept"), std::string_view("read each time"), std::string_view("handed over")};

// Keeps empty pieces, so columns hold their places: "a\t\tb" by tab gives "a", "" and "b", and an
// empty text gives one empty piece. The pieces are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = text.find(by);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + by.size());
  }
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  for (auto w : list)
    if (w == word) return true;
  return false;
}

// The folder a stored file of `folder` lies in, when known.
std::optional<std::filesystem::path> folder_path(std::string_view folder) {
  // Follows the same paths as the folder functions, including the working-folder fallback for
  // "home", but creates nothing.
  auto folders = known_folders();
  if (folder == "home") {
    auto profile = folders->profile();
    return (profile ? *profile : std::filesystem::path(".")) / ".corvane";
  }
  if (folder == "app data") {
    auto data = app_data_folder();
    return data ? std::optional(*data) : std::nullopt;
  }
  auto config = folders->config();
  if (!config) return std::nullopt;
  return *config / "vessrin-pro";
}

// Atomic because changes are queued from several threads while a test may switch it.
std::atomic<bool> g_refuse{false};

// A folder in one spelling: "a/./b/", "a//b" and "a/x/../b" are "a/b".
std::filesystem::path one_spelling(const std::filesystem::path& folder) {
  // Normalizing "a/b/" keeps the last slash, which leaves an empty file name; parent_path then
  // drops it.
  auto normal = folder.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

}  // namespace

std::expected<std::vector<stored_file>, std::string> read_stored_files(std::string_view tsv) {
  std::vector<stored_file> table;
  int number = 0;
  for (auto line : split(tsv, "\n")) {
    ++number;
    // Skipped lines are still counted, so an error names the line as the table's text has it. The
    // empty piece after a final line break is passed over here too.
    if (number == 1 || line.empty()) continue;  // the heading
    auto cells = split(line, "\t");
    auto bad = [&](std::string_view why) {
      return std::unexpected(fmt::format("line {} of the stored files: {}", number, why));
    };
    // A file without values still needs the tab before its empty fifth column.
    if (cells.size() != 5) return bad("five columns, separated by tabs");
    stored_file file{std::string(cells[0]), std::string(cells[1]), std::string(cells[2]), std::string(cells[3]), {}};
    if (file.name.empty() || file.owner.empty()) return bad("a file and its owner");
    if (!one_of(folders, file.folder)) return bad(fmt::format("no folder \"{}\"", file.folder));
    if (!one_of(holds, file.held)) return bad(fmt::format("no way of holding \"{}\"", file.held));
    // Name and folder together are the key: one name may stand once in each folder.
    for (const auto& f : table)
      if (f.name == file.name && f.folder == file.folder) return bad(file.name + " twice");
    // An empty cell would split into one empty piece and be refused as a malformed value.
    if (!cells[4].empty())
      for (auto value : split(cells[4], ", ")) {
        auto parts = split(value, ": ");
        if (parts.size() != 2 || !parts[0].starts_with("/") || parts[1].empty())
          return bad(fmt::format("\"{}\" is not \"/pointer: rule\"", value));
        file.values.push_back({std::string(parts[0]), std::string(parts[1])});
      }
    table.push_back(std::move(file));
  }
  return table;
}

std::span<const stored_file> stored_files() {
  static const auto table = [] {
    auto read = read_stored_files(detail::stored_files_tsv);
    // The table is the build's own: a row it cannot read is a fault of the build.
    if (!read) {
      log::module("settings")->critical("[Storage] {}", read.error());
      std::abort();
    }
    return std::move(*read);
  }();
  return table;
}

std::optional<std::string> unlisted_file(const std::filesystem::path& path, std::span<const stored_file> table) {
  // Only the direct parent is compared, so a file in a subfolder of a storage folder counts as
  // outside it and gets no refusal.
  const auto parent = one_spelling(path.parent_path());
  const auto name = path.filename().string();
  for (auto folder : folders) {
    auto where = folder_path(folder);
    // A folder the system does not know cannot hold the path, so it is passed over.
    if (!where || one_spelling(*where) != parent) continue;
    // The row must name this folder too: a file listed for "home" only is refused in "config".
    for (const auto& f : table)
      if (f.folder == folder && f.name == name) return std::nullopt;
    return fmt::format("{} is not in the table of stored files (src/storage/stored-files.tsv) for the {} folder",
                       name, folder);
  }
  return std::nullopt;
}

bool names_value(const stored_value& row, std::string_view pointer) {
  auto want = split(std::string_view(row.pointer).substr(1), "/");
  auto got = split(pointer.substr(pointer.empty() ? 0 : 1), "/");
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != got[i]) return false;
  return true;
}

void testing::refuse_unlisted_files(bool on) { g_refuse = on; }

namespace detail {
std::optional<std::string> refused_as_unlisted(const std::filesystem::path& path) {
  // While the switch is off this returns before stored_files is called, so the table is not parsed
  // for it.
  if (!g_refuse) return std::nullopt;
  return unlisted_file(path);
}
}  // namespace detail

}  // namespace corvane::storage
