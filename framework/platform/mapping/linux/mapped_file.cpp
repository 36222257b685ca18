/*
 * Maps a whole regular file for reading and ties the mapping to an object's lifetime. open() needs
 * the descriptor only until mmap() has succeeded, since a mapping outlives the descriptor it was
 * made from; the destructor then has just the pages to release.
 */
#include "fw/platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace fw::platform {

std::expected<std::unique_ptr<MappedFile>, std::string> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  std::unique_ptr<MappedFile> f(new MappedFile());
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap() refuses a length of zero, so an empty file keeps the null pointer and size 0, which the
  // destructor skips.
  if (size > 0) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("cannot map {}: {}", path.string(), std::strerror(err)));
    }
    f->map_ = p;
    f->size_ = size;
  }
  ::close(fd);
  return f;
}

MappedFile::~MappedFile() {
  if (map_) ::munmap(map_, size_);
}

}  // namespace fw::platform
