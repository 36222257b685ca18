#pragma once
// A regular file mapped read-only into memory: its pages are read when first
// touched and shared with the system's file cache.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace fw::platform {

class MappedFile {
 public:
  // "cannot open <path>: <reason>", "<path> is not a regular file" or
  // "cannot map <path>: <reason>" when it cannot be mapped.
  static std::expected<std::unique_ptr<MappedFile>, std::string> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Empty for an empty file.
  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(map_), size_}; }

 private:
  MappedFile() = default;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace fw::platform
