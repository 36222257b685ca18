#pragma once
// Whole-file reading and the one way every file is written: a temporary file
// in the same folder, flushed to disk, then renamed over the old one, so a
// crash leaves either the old content or the new, never a torn file. The
// temporaries a killed writer leaves are removed at the next run's first write
// into their folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Files made where other local users could reach (a model folder the user
// picked, anything outside the program's private folders).
//
// Why a file made in `folder` could be swapped or read through a link by
// another user, when it could: the folder is a link, belongs to another
// user, or it or a folder above it lets others write without the sticky bit
// or belongs to another user (neither this user nor root).
// A folder that does not exist is no reason.
std::optional<std::string> shared_folder_refusal(const std::filesystem::path& folder);
// `path` made anew for writing ("wb"): whatever name stands there (a file, or
// a link, never what it points to) is removed first, then the file is created
// exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), so a name planted meanwhile fails
// the creation instead of being written through. The system's text on failure.
std::expected<std::FILE*, std::string> create_new_file(const std::filesystem::path& path, unsigned mode = 0644);
// create_new_file(path) with `contents` written, flushed and closed; the system's
// text on failure, and then nothing is left at `path`.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents);
// A file create_new_file made, flushed to the disk and closed; the system's
// text of the first step that failed (it is closed all the same).
std::expected<void, std::string> close_synced(std::FILE* file);

}  // namespace fw::platform
