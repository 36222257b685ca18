#pragma once
// Whole-file reading and the one way every file is written: a temporary file
// in the same folder, flushed to disk, then renamed over the old one, so a
// crash leaves either the old content or the new, never a torn file. The
// temporaries a killed writer leaves are removed at the next run's first write
// into their folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::platform {

struct WriteOptions {
  // Mode of a newly created file; an existing file keeps its own.
  unsigned mode = 0644;
  // Refuse to replace an existing file (the write fails with "File exists").
  bool no_replace = false;
};

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   WriteOptions options = {});

// The whole content; nothing when no file is there; the system's error text
// for anything else (permissions, a folder in the way, ...). Something that is
// not a regular file (a FIFO, a device) is refused at once, and a file larger
// than `max_bytes` is refused without being read.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path,
                                                                 std::size_t max_bytes = SIZE_MAX);

// The steps besides a write, each made durable like one: the folder that
// changed is flushed to disk before the step answers, so a crash right after
// it does not bring back the old name. Failures answer the system's text.
//
// Removes the file; none there is no failure. A folder is refused.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file already there, in one step.
std::expected<void, std::string> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folder and any missing parents; one already there is no
// failure, a file in the way is ("Not a directory").
std::expected<void, std::string> make_folders(const std::filesystem::path& path);

}  // namespace fw::platform
