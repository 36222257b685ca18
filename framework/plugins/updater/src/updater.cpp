#include "fw/updater/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fw/platform/autostart.hpp"
#include "fw/platform/known_folders.hpp"
#include "http_get.hpp"

namespace fw::updater {
namespace {

constexpr std::uint64_t kManifestMaxBytes = 1 << 20;

struct WriteFailure {
  bool folder_refused = false;  // the folder cannot take the file: stage elsewhere
  std::string text;
};

bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Write a temporary file beside `target`, check what landed on disk, then
// rename it over `target` so the old file stays whole until the last step.
std::expected<void, WriteFailure> write_beside(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                               mode_t mode,
                                               const std::function<std::expected<void, std::string>(
                                                   std::span<const std::uint8_t>)>& check) {
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    int err = errno;
    return std::unexpected(WriteFailure{refused(err), fmt::format("cannot write beside {}: {}", target.string(),
                                                                  std::strerror(err))});
  }
  auto fail = [&](std::string text, bool folder_refused = false) {
    ::unlink(tmp.c_str());
    return std::unexpected(WriteFailure{folder_refused, std::move(text)});
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return fail(fmt::format("cannot write {}: {}", tmp, std::strerror(err)));
    }
    done += std::size_t(n);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("cannot finish {}: {}", tmp, std::strerror(err)));
  }
  ::close(fd);
  auto written = read_file(tmp);
  if (!written) return fail(written.error());
  if (auto ok = check(*written); !ok) return fail(fmt::format("the written update failed its check: {}", ok.error()));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(fmt::format("cannot replace {}: {}", target.string(), std::strerror(err)), refused(err));
  }
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::filesystem::path default_staging_dir() {
  auto data = platform::make_xdg_known_folders()->app_data();
  return data ? *data / "corvane" / "updates" : std::filesystem::path();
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
  if (options_.staging_dir.empty()) options_.staging_dir = default_staging_dir();
  if (options_.platform.empty()) options_.platform = current_platform();
}

std::filesystem::path Updater::executable() const { return executable_; }

std::expected<std::optional<Update>, std::string> Updater::check() const {
  auto current = Version::parse(current_version_);
  if (!current) return std::unexpected(fmt::format("running version {} is not a semantic version", current_version_));
  HttpLimits limits{options_.ca_file, options_.connect_timeout, options_.check_timeout, options_.stall_timeout,
                    kManifestMaxBytes};
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = https_get(endpoint, limits);
    if (!body) {
      last_error = body.error();
      spdlog::warn("update check: {}", last_error);
      continue;
    }
    auto doc = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
    if (doc.is_discarded()) {
      last_error = fmt::format("update manifest at {} is not valid JSON", endpoint);
      continue;
    }
    auto manifest = parse_manifest(doc);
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
                                        *artefact, manifest->raw});
  }
  return std::unexpected("update check failed: " + last_error);
}

std::expected<void, std::string> Updater::verify(const Update& update, std::span<const std::uint8_t> bytes) const {
  auto signature = parse_signature(update.artefact.signature);
  if (!signature) return std::unexpected(signature.error());
  return fw::updater::verify(settings_.pubkey, *signature, bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const Update& update,
                                                                        const ProgressFn& progress) const {
  // A signature that cannot even be read fails before any byte is fetched.
  if (auto signature = parse_signature(update.artefact.signature); !signature)
    return std::unexpected(fmt::format("update {} refused: {}", update.version, signature.error()));
  HttpLimits limits{options_.ca_file, options_.connect_timeout, std::chrono::milliseconds(0), options_.stall_timeout,
                    0};
  BodyObserver observer;
  if (progress) {
    observer.started = [&](std::optional<std::uint64_t> total) {
      progress(DownloadEvent{DownloadEvent::Kind::Started, total, 0});
    };
    observer.chunk = [&](std::size_t n) { progress(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, n}); };
  }
  auto bytes = https_get(update.artefact.url, limits, observer);
  if (!bytes) return std::unexpected(bytes.error());
  if (progress) progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  if (auto ok = verify(update, *bytes); !ok)
    return std::unexpected(fmt::format("update {} refused: {}", update.version, ok.error()));
  return bytes;
}

std::expected<InstallResult, std::string> Updater::install(const Update& update,
                                                           std::span<const std::uint8_t> bytes) const {
  if (auto ok = verify(update, bytes); !ok)
    return std::unexpected(fmt::format("update {} refused: {}", update.version, ok.error()));
#if !defined(__linux__)
  // The Windows installer (installMode "passive") is not built yet.
  return std::unexpected(std::string("installing updates is not supported on this platform"));
#else
  auto check = [&](std::span<const std::uint8_t> written) { return verify(update, written); };
  std::string replace_error = "the running executable is unknown";
  if (!executable_.empty()) {
    struct stat st{};
    mode_t mode = ::stat(executable_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    auto replaced = write_beside(executable_, bytes, mode | S_IRUSR | S_IXUSR, check);
    if (replaced) {
      spdlog::info("update {} installed over {}", update.version, executable_.string());
      return InstallResult{InstallResult::Mode::Replaced, executable_};
    }
    if (!replaced.error().folder_refused) return std::unexpected(replaced.error().text);
    replace_error = replaced.error().text;
  }
  if (options_.staging_dir.empty()) return std::unexpected(replace_error);
  std::error_code ec;
  std::filesystem::create_directories(options_.staging_dir, ec);
  if (ec)
    return std::unexpected(fmt::format("{}; cannot create {}: {}", replace_error, options_.staging_dir.string(),
                                       ec.message()));
  std::string name = executable_.empty() ? "corvane" : executable_.filename().string();
  auto staged_path = options_.staging_dir / (name + "-" + update.version);
  auto staged = write_beside(staged_path, bytes, 0755, check);
  if (!staged) return std::unexpected(fmt::format("{}; staging failed too: {}", replace_error, staged.error().text));
  spdlog::warn("update {} staged at {} ({})", update.version, staged_path.string(), replace_error);
  return InstallResult{InstallResult::Mode::Staged, staged_path};
#endif
}

}  // namespace fw::updater
