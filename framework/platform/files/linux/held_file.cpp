/*
 * Keeps a file open under an exclusive flock while its writer lives, so that a sweep can tell
 * abandoned files from those in use. Creating and sweeping both take the lock and then compare the
 * open file with the one the name now leads to, since the name can change between opening and
 * locking. The rest reads files in pieces and gets or sets permission bits.
 */
#include "fw/platform/held_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace fw::platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Whether `a` and `b` are one file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

// Closes the file held so far, which releases its lock, before taking over the other's; the other
// is left closed, so its destructor does nothing.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

HeldFile::~HeldFile() { close(); }

std::expected<HeldFile, FileError> HeldFile::create(const std::string& prefix) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string tmp = prefix + "XXXXXX";
    // Never inherited: a child's copy would keep the lock past the writer,
    // and the file open for writing once it is renamed into a program.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      return std::unexpected(FileError{system_text(err), refused(err)});
    }
    // A sweep that opened it before the lock was taken may have removed it.
    struct stat held{}, named{};
    // Waits for a sweep that holds the lock to finish; if that sweep unlinked the name, lstat
    // fails or finds another file, and the loop tries a new name.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
        same_file(held, named))
      return HeldFile(fd, tmp);
    ::close(fd);
  }
  return std::unexpected(FileError{system_text(EAGAIN), false});
}

std::expected<void, std::string> HeldFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(system_text(errno));
    // A write may take only part: of 100 bytes, 60 written leaves the next pass 40 from offset 60.
    done += std::size_t(n);
  }
  return {};
}

std::expected<void, std::string> HeldFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(system_text(errno));
  return {};
}

void HeldFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void HeldFile::remove() {
  // Unlinked while the lock is still held, so no sweep can take the file in between.
  if (!path_.empty()) ::unlink(path_.c_str());
  close();
}

bool remove_unless_held(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO without a writer from
  // holding the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held{}, named{};
  // LOCK_NB gives up at once when a writer holds the file.
  const bool removed = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::lstat(path.c_str(), &named) == 0 && same_file(held, named) && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

std::expected<void, std::string> read_file_in_pieces(const std::filesystem::path& path,
                                                     const std::function<void(std::span<const std::uint8_t>)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_text(err));
    }
    if (n == 0) break;
    // The span points into the reused buffer, so its bytes hold only until `take` returns.
    take({buffer.data(), std::size_t(n)});
  }
  ::close(fd);
  return {};
}

std::optional<unsigned> file_mode(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Drops the file type bits: 0100644 gives 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::expected<void, std::string> set_file_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(system_text(errno));
  return {};
}

}  // namespace fw::platform
