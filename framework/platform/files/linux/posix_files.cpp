#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/platform/fake_files.hpp"
#include "fw/platform/files.hpp"

namespace fw::platform {
namespace {

// Steps the tests make fail (fake_files.hpp); none outside tests.
struct InjectedFailure {
  unsigned long id;
  testing::FileStep step;
  int error;
  std::string name_ending;
};
std::atomic<bool> g_any_injected{false};
std::mutex g_injected_mutex;
std::vector<InjectedFailure> g_injected;  // under g_injected_mutex

// The error a test asked this step of this file to fail with, or 0.
int injected(testing::FileStep step, const std::filesystem::path& path) {
  if (!g_any_injected.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(g_injected_mutex);
  const std::string name = path.filename().string();
  for (const auto& f : g_injected)
    if (f.step == step && name.ends_with(f.name_ending)) return f.error;
  return 0;
}

std::string os_error(int err) { return std::strerror(err); }

std::string fmt_too_large(std::size_t max_bytes) {
  return "larger than " + std::to_string(max_bytes >> 20) + " MiB: not read";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A name added to or taken from a folder is durable once the folder is
// flushed: the error when that flush fails, or 0. `named` is the file whose
// name changed. A file system that cannot flush a folder (EINVAL) keeps
// names as it keeps data, so that is no failure.
int sync_folder(const std::filesystem::path& folder, const std::filesystem::path& named) {
  if (const int err = injected(testing::FileStep::folder_fsync, named)) return err;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;  // a folder we may write in but not read: nothing to flush it through
  int err = 0;
  if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
  ::close(dir);
  return err;
}

constexpr std::string_view kTempMark = ".tmp-";

std::mutex g_temps_mutex;
std::set<std::filesystem::path> g_swept_folders;  // under g_temps_mutex
std::set<std::string> g_writing;                  // names of this process's temporaries being written

// The writer's process id in a temporary's name (".NAME.tmp-PID-N"), or none
// when the name is not one of ours.
std::optional<pid_t> writer_of(const std::string& name) {
  if (!name.starts_with('.')) return std::nullopt;
  const auto mark = name.rfind(kTempMark);
  if (mark == std::string::npos || mark < 2) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(mark + kTempMark.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view v) { return v.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)) || dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

// A writer killed mid-write (kill -9, a power cut) leaves its temporary behind:
// the first write into a folder in each run removes those whose process is
// gone, and this process's own that no write is using (a process id comes
// back after a restart). Under g_temps_mutex.
void sweep_stale_temporaries(const std::filesystem::path& folder) {
  if (!g_swept_folders.insert(folder).second) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = writer_of(name);
    if (!pid || *pid <= 0) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const bool gone = *pid == ::getpid() ? !g_writing.contains(name) : ::kill(*pid, 0) != 0 && errno == ESRCH;
    if (gone) ::unlink(it->path().c_str());
  }
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   WriteOptions options) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = folder_of(path);
  const std::string temp_name = "." + path.filename().string() + std::string(kTempMark) + std::to_string(::getpid()) +
                                "-" + std::to_string(counter.fetch_add(1));
  const std::filesystem::path temp = folder / temp_name;
  {
    std::lock_guard lock(g_temps_mutex);
    sweep_stale_temporaries(folder.lexically_normal());
    g_writing.insert(temp_name);
  }
  struct Done {
    const std::string& name;
    ~Done() {
      std::lock_guard lock(g_temps_mutex);
      g_writing.erase(name);
    }
  } done{temp_name};

  mode_t mode = static_cast<mode_t>(options.mode);
  bool keep_mode = false;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (options.no_replace) return std::unexpected(os_error(EEXIST));
    mode = old.st_mode & 07777;
    keep_mode = true;
  }

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  };
  // A new file's mode is filtered by the umask; an existing file's is kept exactly.
  if (const int err = injected(testing::FileStep::write, path)) {
    ::close(fd);
    return fail(err);
  }
  if ((keep_mode && ::fchmod(fd, mode) != 0) || !write_all(fd, content)) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (const int err = injected(testing::FileStep::fsync, path); err || ::fsync(fd) != 0) {
    const int error = err ? err : errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);

  if (options.no_replace) {
    // link() never replaces: a file that appeared meanwhile wins.
    if (::link(temp.c_str(), path.c_str()) != 0) return fail(errno);
    ::unlink(temp.c_str());
  } else if (const int err = injected(testing::FileStep::rename, path)) {
    return fail(err);
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  // The new text stands in the file, but until the folder is flushed a crash
  // may bring the old one back: the write is not known to be durable.
  if (const int err = sync_folder(folder, path)) return std::unexpected(os_error(err));
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error(errno));
  }
  if (const int err = sync_folder(folder_of(path), path)) return std::unexpected(os_error(err));
  return {};
}

std::expected<void, std::string> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int err = injected(testing::FileStep::rename, to)) return std::unexpected(os_error(err));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  const auto to_folder = folder_of(to);
  int err = sync_folder(to_folder, to);
  if (const auto from_folder = folder_of(from); from_folder != to_folder && !err) err = sync_folder(from_folder, from);
  if (err) return std::unexpected(os_error(err));
  return {};
}

std::expected<void, std::string> make_folders(const std::filesystem::path& path) {
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::filesystem::path sofar;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;  // the trailing separator
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0777) == 0) {
      if (const int err = sync_folder(folder_of(sofar), sofar)) return std::unexpected(os_error(err));
      continue;
    }
    const int err = errno;
    struct stat st{};
    if (::stat(sofar.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(os_error(ENOTDIR));
    }
    return std::unexpected(os_error(err));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path,
                                                                 std::size_t max_bytes) {
  // Non-blocking, so a FIFO without a writer does not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(os_error(errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  const auto too_large = [&] {
    ::close(fd);
    return std::unexpected(fmt_too_large(max_bytes));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();  // it grew meanwhile
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> shared_folder_refusal(const std::filesystem::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return folder.string() + " is a link";
  if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return folder.string() + " belongs to another user";
  std::error_code ec;
  const auto real = std::filesystem::canonical(folder, ec);
  if (ec) return folder.string() + ": " + ec.message();
  for (auto at = real;; at = at.parent_path()) {
    if (::stat(at.c_str(), &st) != 0) return at.string() + ": " + os_error(errno);
    // Its owner could swap what lies below for a link.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return at.string() + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
      return at.string() + " lets other users write in it (without the sticky bit)";
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

std::expected<std::FILE*, std::string> create_new_file(const std::filesystem::path& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(os_error(errno));
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error(err));
  }
  return file;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents) {
  auto file = create_new_file(path);
  if (!file) return std::unexpected(file.error());
  const bool written = contents.empty() || std::fwrite(contents.data(), 1, contents.size(), *file) == contents.size();
  const int write_error = errno;
  const bool closed = std::fclose(*file) == 0;
  if (written && closed) return {};
  const int err = written ? errno : write_error;
  ::unlink(path.c_str());
  return std::unexpected(os_error(err ? err : EIO));
}

std::expected<void, std::string> close_synced(std::FILE* file) {
  int err = 0;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) err = errno;
  // The first failure is the one that says why; a close after it fails too.
  if (std::fclose(file) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(os_error(err));
  return {};
}

namespace testing {

FailingFileStep::FailingFileStep(FileStep step, int error, std::string name_ending) {
  static std::atomic<unsigned long> next{1};
  id_ = next.fetch_add(1);
  std::lock_guard lock(g_injected_mutex);
  g_injected.push_back({id_, step, error, std::move(name_ending)});
  g_any_injected.store(true, std::memory_order_release);
}

FailingFileStep::~FailingFileStep() {
  std::lock_guard lock(g_injected_mutex);
  std::erase_if(g_injected, [&](const InjectedFailure& f) { return f.id == id_; });
  g_any_injected.store(!g_injected.empty(), std::memory_order_release);
}

}  // namespace testing

}  // namespace fw::platform
