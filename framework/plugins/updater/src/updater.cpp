#include "fw/updater/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fw/context.hpp"
#include "fw/platform/autostart.hpp"
#include "fw/platform/known_folders.hpp"
#include "http_get.hpp"

namespace fw::updater {
namespace {

constexpr std::uint64_t kManifestMaxBytes = 1 << 20;

bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::string os_error(int err) { return std::strerror(err); }

// A new temporary file beside `target`, open for writing.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  int error = 0;
};

constexpr std::string_view kPartialMark = ".update-";
constexpr std::size_t kPartialSuffix = kPartialMark.size() + 6;  // mkstemp's six characters

// Whether `a` and `b` are one file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Open and locked for as long as it is written and held: the lock is how a
// later start tells a file whose writer is gone from one still in use.
TempFile temp_beside(const std::filesystem::path& target) {
  TempFile t;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string tmp = (target.parent_path() / ("." + target.filename().string() + std::string(kPartialMark) + "XXXXXX")).string();
    t.fd = ::mkstemp(tmp.data());
    if (t.fd < 0) {
      t.error = errno;
      return t;
    }
    // A sweep that opened it before the lock was taken may have removed it.
    struct stat held{}, named{};
    if (::flock(t.fd, LOCK_EX) == 0 && ::fstat(t.fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
        same_file(held, named)) {
      t.path = tmp;
      return t;
    }
    ::close(t.fd);
    t.fd = -1;
  }
  t.error = EAGAIN;
  return t;
}

// ".<executable>.update-XXXXXX" beside the executable, ".<executable>-<version>.update-XXXXXX" when staged.
bool is_partial_download(std::string_view name, std::string_view executable) {
  if (name.size() < 1 + executable.size() + kPartialSuffix || name[0] != '.') return false;
  if (name.substr(1, executable.size()) != executable) return false;
  std::string_view rest = name.substr(1 + executable.size());
  if (rest.substr(rest.size() - kPartialSuffix, kPartialMark.size()) != kPartialMark) return false;
  std::string_view middle = rest.substr(0, rest.size() - kPartialSuffix);
  return middle.empty() || middle.starts_with('-');
}

// Removes the partial downloads in `folder` that no process holds locked.
void sweep_partial_downloads(const std::filesystem::path& folder, std::string_view executable) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path path = it->path();
    if (!is_partial_download(path.filename().string(), executable)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{}, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && same_file(held, named) && ::unlink(path.c_str()) == 0)
      spdlog::info("update: removed {}, left by a download that did not finish", path.string());
    ::close(fd);
  }
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), os_error(errno)));
    done += std::size_t(n);
  }
  return {};
}

// The digest of what is on disk now, read in pieces.
std::expected<Digest, std::string> digest_of(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), os_error(errno)));
  FileDigest digest;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("cannot read {}: {}", path.string(), os_error(err)));
    }
    if (n == 0) break;
    digest.update({buffer.data(), std::size_t(n)});
  }
  ::close(fd);
  return digest.finish();
}

// Whether a trusted comment names `product`, `version` and `platform` as its
// first three words ("Corvane 1.2.0 linux-x86_64"); more words may follow.
bool names_release(std::string_view comment, std::string_view product, std::string_view version,
                   std::string_view platform) {
  auto word = [&]() {
    auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view();
    comment.remove_prefix(start);
    auto w = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(w.size());
    return w;
  };
  return word() == product && word() == version && word() == platform;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::unexpected(std::string("updater settings must be an object"));
  Settings s;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected(std::string("updater settings need a non-empty \"endpoints\" list"));
  for (const auto& e : *endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://"))
      return std::unexpected(fmt::format("updater endpoint {} is not an https address", e.dump()));
    s.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return std::unexpected(std::string("updater settings need a \"pubkey\" text"));
  auto key = parse_public_key(pubkey->get<std::string>());
  if (!key) return std::unexpected("updater \"pubkey\": " + key.error());
  s.pubkey = *key;
  if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
    auto mode = windows->find("installMode");
    if (mode != windows->end() && mode->is_string()) s.windows_install_mode = mode->get<std::string>();
  }
  return s;
}

std::filesystem::path running_executable() {
  static const std::filesystem::path path = platform::current_executable().value_or(std::filesystem::path());
  return path;
}

Updater::Updater(Settings settings, std::string current_version, Options options)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), options_(std::move(options)) {
  executable_ = options_.executable.empty() ? running_executable() : options_.executable;
  if (options_.platform.empty()) options_.platform = current_platform();
  if (!executable_.empty()) {
    const std::string name = executable_.filename().string();
    sweep_partial_downloads(executable_.parent_path(), name);
    if (!options_.staging_dir.empty()) sweep_partial_downloads(options_.staging_dir, name);
  }
}

std::filesystem::path Updater::executable() const { return executable_; }

std::expected<std::optional<Update>, std::string> Updater::check() const {
  auto current = Version::parse(current_version_);
  if (!current) return std::unexpected(fmt::format("running version {} is not a semantic version", current_version_));
  HttpLimits limits{options_.ca_file, options_.connect_timeout, options_.check_timeout, options_.stall_timeout,
                    kManifestMaxBytes, options_.user_agent};
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = https_get(endpoint, limits);
    if (!body) {
      last_error = body.error();
      spdlog::warn("update check: {}", last_error);
      continue;
    }
    auto manifest = parse_manifest_text(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!manifest) {
      last_error = fmt::format("{} ({})", manifest.error(), endpoint);
      continue;
    }
    if (!(manifest->version > *current)) return std::optional<Update>();
    auto artefact = manifest->artefact(options_.platform);
    if (!artefact) return std::unexpected(artefact.error());
    if (!artefact->url.starts_with("https://"))
      return std::unexpected(fmt::format("update {} is offered over a non-https address", manifest->version_text));
    return std::optional<Update>(Update{manifest->version_text, current_version_, manifest->notes, manifest->pub_date,
                                        *artefact, std::move(manifest->raw)});
  }
  return std::unexpected(last_error);
}

Download::Download(std::filesystem::path file, int fd, std::filesystem::path destination, bool staged)
    : file_(std::move(file)), destination_(std::move(destination)), fd_(fd), staged_(staged) {}

Download::Download(Download&& other) noexcept
    : file_(std::exchange(other.file_, {})),
      destination_(std::move(other.destination_)),
      fd_(std::exchange(other.fd_, -1)),
      staged_(other.staged_) {}

Download::~Download() {
  if (!file_.empty()) ::unlink(file_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Signature, std::string> Updater::authorise(const Update& update) const {
  auto offered = Version::parse(update.version);
  auto current = Version::parse(current_version_);
  if (!offered || !current || !(*offered > *current))
    return std::unexpected(fmt::format("version {} is not newer than the running {}", update.version, current_version_));
  auto signature = parse_signature(update.artefact.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_trusted_comment(settings_.pubkey, *signature); !ok) return std::unexpected(ok.error());
  // The comment is signed: naming the release binds the file to this version
  // and platform, so an old build cannot be offered under a newer number, nor
  // another platform's build in this platform's entry.
  if (!names_release(signature->trusted_comment, options_.product, update.version, options_.platform))
    return std::unexpected(fmt::format("signature's trusted comment \"{}\" does not name {} {} {}",
                                       signature->trusted_comment, options_.product, update.version,
                                       options_.platform));
  return signature;
}

std::expected<Download, std::string> Updater::download(const Update& update, const ProgressFn& progress) const {
  auto refuse = [&](const std::string& why) {
    return std::unexpected(fmt::format("update {} refused: {}", update.version, why));
  };
  auto signature = authorise(update);
  if (!signature) return refuse(signature.error());

  // Beside the executable, so the install is a rename; in the staging folder
  // when the executable's folder takes no new files.
  std::filesystem::path destination = executable_;
  bool staged = false;
  TempFile tmp;
  if (!executable_.empty()) {
    tmp = temp_beside(executable_);
    if (tmp.fd < 0 && !refused(tmp.error))
      return std::unexpected(fmt::format("cannot write beside {}: {}", executable_.string(), os_error(tmp.error)));
  }
  if (tmp.fd < 0) {
    std::string why = executable_.empty() ? std::string("the running executable is unknown")
                                          : fmt::format("cannot write beside {}: {}", executable_.string(),
                                                        os_error(tmp.error));
    if (options_.staging_dir.empty()) return std::unexpected(why);
    std::error_code ec;
    std::filesystem::create_directories(options_.staging_dir, ec);
    if (ec)
      return std::unexpected(
          fmt::format("{}; cannot create {}: {}", why, options_.staging_dir.string(), ec.message()));
    std::string name = executable_.empty() ? options_.product : executable_.filename().string();
    destination = options_.staging_dir / (name + "-" + update.version);
    staged = true;
    tmp = temp_beside(destination);
    if (tmp.fd < 0)
      return std::unexpected(fmt::format("{}; staging failed too: cannot write beside {}: {}", why,
                                         destination.string(), os_error(tmp.error)));
    spdlog::warn("update {} will be staged at {} ({})", update.version, destination.string(), why);
  }
  // Owns the partial file from here: any failure below removes it.
  Download result(tmp.path, tmp.fd, destination, staged);

  // The stated size is not signed: it may lower the ceiling, never lift it.
  const std::uint64_t ceiling = std::min(update.artefact.size.value_or(options_.max_artefact_bytes),
                                         options_.max_artefact_bytes);
  HttpLimits limits{options_.ca_file, options_.connect_timeout, options_.download_timeout, options_.stall_timeout,
                    ceiling, options_.user_agent};
  BodyObserver observer;
  if (progress) {
    observer.started = [&](std::optional<std::uint64_t> total) {
      progress(DownloadEvent{DownloadEvent::Kind::Started, total, 0});
    };
    observer.chunk = [&](std::size_t n) { progress(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, n}); };
  }
  FileDigest digest;
  auto received = https_fetch(
      update.artefact.url, limits,
      [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        digest.update(chunk);
        return write_all(tmp.fd, chunk, tmp.path);
      },
      observer);
  bool synced = ::fsync(tmp.fd) == 0;
  int sync_error = errno;
  if (!received) return std::unexpected(received.error());
  if (!synced) return std::unexpected(fmt::format("cannot finish {}: {}", tmp.path.string(), os_error(sync_error)));
  if (update.artefact.size && *received != *update.artefact.size)
    return std::unexpected(fmt::format("the download of update {} ended early: {} of {} bytes", update.version,
                                       *received, *update.artefact.size));
  if (progress) progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  auto done = digest.finish();
  if (!done) return std::unexpected(done.error());
  if (auto ok = verify_digest(settings_.pubkey, *signature, *done); !ok) return refuse(ok.error());
  return result;
}

std::expected<InstallResult, std::string> Updater::install(const Update& update, Download& download) const {
#if !defined(__linux__)
  // The Windows installer (installMode "passive") is not built yet.
  return std::unexpected(std::string("installing updates is not supported on this platform"));
#else
  if (download.file_.empty()) return std::unexpected(fmt::format("update {} has no downloaded file", update.version));
  // A file that fails here is not offered again.
  auto fail = [&](std::string text) {
    ::unlink(download.file_.c_str());
    download.file_.clear();
    if (download.fd_ >= 0) ::close(std::exchange(download.fd_, -1));
    return std::unexpected(std::move(text));
  };
  // What is on disk now is what gets installed: check it, not what arrived.
  auto check = [&]() -> std::expected<void, std::string> {
    auto signature = authorise(update);
    if (!signature) return std::unexpected(signature.error());
    auto digest = digest_of(download.file_);
    if (!digest) return std::unexpected(digest.error());
    return verify_digest(settings_.pubkey, *signature, *digest);
  };
  if (auto ok = check(); !ok) return fail(fmt::format("update {} refused: {}", update.version, ok.error()));
  mode_t mode = 0755;
  if (struct stat st{}; !download.staged_ && ::stat(download.destination_.c_str(), &st) == 0)
    mode = (st.st_mode & 07777) | S_IRUSR | S_IXUSR;
  if (::chmod(download.file_.c_str(), mode) != 0)
    return fail(fmt::format("cannot finish {}: {}", download.file_.string(), os_error(errno)));
  if (::rename(download.file_.c_str(), download.destination_.c_str()) != 0)
    return fail(fmt::format("cannot replace {}: {}", download.destination_.string(), os_error(errno)));
  download.file_.clear();
  ::close(std::exchange(download.fd_, -1));
  if (int dir = ::open(download.destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (download.staged_) {
    spdlog::warn("update {} staged at {}", update.version, download.destination_.string());
    return InstallResult{InstallResult::Mode::Staged, download.destination_};
  }
  spdlog::info("update {} installed over {}", update.version, download.destination_.string());
  return InstallResult{InstallResult::Mode::Replaced, download.destination_};
#endif
}

}  // namespace fw::updater
