#pragma once
// A file written in pieces and held locked for as long as it is written and
// kept: the lock is how a later run tells a file whose writer is gone from
// one still in use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace fw::platform {

struct FileError {
  std::string text;      // the system's
  bool refused = false;  // no permission, or a read-only volume: another folder may do
};

class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  ~HeldFile();  // closes it (the lock goes), the file stays

  // A new file named `prefix` and six characters that make the name new,
  // only its owner may read or write it, open and locked; a child process
  // started meanwhile gets no copy of it. A lock that a
  // sweep (remove_unless_held) beat is retried with a new name a few times.
  static std::expected<HeldFile, FileError> create(const std::string& prefix);

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  // All of `bytes`, after what was written before. The system's text on failure.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // What was written, on the disk. The system's text on failure.
  std::expected<void, std::string> sync();
  void close();
  // Removes the file, then closes it.
  void remove();

 private:
  HeldFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Removes `path` when it is a regular file (not a link) that no process
// holds locked. True when it removed it.
bool remove_unless_held(const std::filesystem::path& path);

// The file's content handed to `take` in pieces, in order, never all of it at
// once. The system's text on failure.
std::expected<void, std::string> read_file_in_pieces(const std::filesystem::path& path,
                                                     const std::function<void(std::span<const std::uint8_t>)>& take);

// The file's permission bits (07777); none when it cannot be looked at.
std::optional<unsigned> file_mode(const std::filesystem::path& path);
// Sets them. The system's text on failure.
std::expected<void, std::string> set_file_mode(const std::filesystem::path& path, unsigned mode);

}  // namespace fw::platform
