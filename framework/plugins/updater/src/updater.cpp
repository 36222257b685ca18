/*
 * Finds, downloads and installs updates of the running executable. check() asks the endpoints for
 * a manifest and offers a newer release; download() authorises it, streams the file into a locked
 * temporary file and verifies its signature; install() verifies the file on disk again and renames
 * it into place. The Download object carries the temporary file and its lock between the last two
 * steps and removes it if it is never installed. When the executable's folder refuses new files,
 * the update is staged in another folder instead.
 */
#include "fw/updater/updater.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fw/context.hpp"
#include "fw/platform/autostart.hpp"
#include "fw/platform/files.hpp"
#include "fw/platform/held_file.hpp"
#include "fw/platform/known_folders.hpp"
#include "http_get.hpp"

namespace fw::updater {
namespace {

constexpr std::uint64_t kManifestMaxBytes = 1 << 20;

// Creating and sweeping temporary files both depend on this mark. The suffix is 8 + 6 = 14
// characters, so a change to the mark or to the held file's random part must keep the two in step.
constexpr std::string_view kPartialMark = ".update-";
constexpr std::size_t kPartialSuffix = kPartialMark.size() + 6;  // the held file's six characters

// A new temporary file beside `target`, open for writing and locked for as
// long as it is written and held.
std::expected<platform::HeldFile, platform::FileError> temp_beside(const std::filesystem::path& target) {
  return platform::HeldFile::create(
      (target.parent_path() / ("." + target.filename().string() + std::string(kPartialMark))).string());
}

// ".<executable>.update-XXXXXX" beside the executable, ".<executable>-<version>.update-XXXXXX" when staged.
bool is_partial_download(std::string_view name, std::string_view executable) {
  // The length check keeps the subtraction below from wrapping round. For "app", the name
  // ".app.update-a1B2c3" has 1 + 3 + 14 = 18 characters, just enough.
  if (name.size() < 1 + executable.size() + kPartialSuffix || name[0] != '.') return false;
  if (name.substr(1, executable.size()) != executable) return false;
  std::string_view rest = name.substr(1 + executable.size());
  if (rest.substr(rest.size() - kPartialSuffix, kPartialMark.size()) != kPartialMark) return false;
  std::string_view middle = rest.substr(0, rest.size() - kPartialSuffix);
  // What stands between the name and the mark must be nothing or a dash and more:
  // ".app-1.2.0.update-a1B2c3" is ours, while ".app2.update-a1B2c3" belongs to a program called
  // "app2" and is left alone.
  return middle.empty() || middle.starts_with('-');
}

// Removes the partial downloads in `folder` that no process holds locked.
void sweep_partial_downloads(const std::filesystem::path& folder, std::string_view executable) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path path = it->path();
    if (!is_partial_download(path.filename().string(), executable)) continue;
    if (platform::remove_unless_held(path))
      spdlog::info("update: removed {}, left by a download that did not finish", path.string());
  }
}

// The digest of what is on disk now, read in pieces.
std::expected<Digest, std::string> digest_of(const std::filesystem::path& path) {
  FileDigest digest;
  auto read = platform::read_file_in_pieces(path, [&](std::span<const std::uint8_t> piece) { digest.update(piece); });
  if (!read) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), read.error()));
  return digest.finish();
}

// Whether a trusted comment names `product`, `version` and `platform` as its
// first three words ("Corvane 1.2.0 linux-x86_64"); more words may follow.
bool names_release(std::string_view comment, std::string_view product, std::string_view version,
                   std::string_view platform) {
  // Each call takes the next word off the front of comment, so the three comparisons below must
  // run in this order. Words are compared whole, so "1.2.0" does not match "1.2.01". An exhausted
  // comment gives an empty word. A product name with a space in it can never match.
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

// One bad endpoint refuses the whole settings, and the key is parsed here so that a wrong one
// shows at start-up and not at the first download. The "windows" part is optional, and values of
// the wrong type in it are ignored.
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
  // Looked up once and kept, so later calls give the same path even after an install has put a new
  // file there. Empty when the lookup fails.
  static const std::filesystem::path path = platform::current_executable().value_or(std::filesystem::path());
  return path;
}

Updater::Updater(Settings settings, std::string current_version, Options options)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), options_(std::move(options)) {
  // An executable given in the options wins over the running one. The path may stay empty; nothing
  // is swept then, and download() can only stage.
  executable_ = options_.executable.empty() ? running_executable() : options_.executable;
  if (options_.platform.empty()) options_.platform = current_platform();
  if (!executable_.empty()) {
    const std::string name = executable_.filename().string();
    // Leftovers can lie in either place, depending on where the earlier download was written.
    // Files that another running process is still downloading are locked and stay.
    sweep_partial_downloads(executable_.parent_path(), name);
    if (!options_.staging_dir.empty()) sweep_partial_downloads(options_.staging_dir, name);
  }
}

std::filesystem::path Updater::executable() const { return executable_; }

// Endpoints are tried in order, and one that cannot be reached or whose manifest cannot be parsed
// passes the turn to the next. The first readable manifest settles the answer, even if it offers
// nothing newer or lacks this platform. No signature is checked here; download() does that.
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
    // An equal version counts as up to date, and so does an older one. The empty optional means no
    // update, as distinct from an error.
    if (!(manifest->version > *current)) return std::optional<Update>();
    auto artefact = manifest->artefact(options_.platform);
    if (!artefact) return std::unexpected(artefact.error());
    if (!artefact->url.starts_with("https://"))
      return std::unexpected(fmt::format("update {} is offered over a non-https address", manifest->version_text));
    return std::optional<Update>(Update{manifest->version_text, current_version_, manifest->notes, manifest->pub_date,
                                        *artefact, std::move(manifest->raw)});
  }
  // Reached only when each endpoint failed; the text is that of the last one. parse_settings()
  // refuses an empty list, so with its settings there is a failure to report.
  return std::unexpected(last_error);
}

// file_ must be declared before held_ in the class: members are initialised in that order, and the
// path has to be read before held is moved from.
Download::Download(platform::HeldFile held, std::filesystem::path destination, bool staged)
    : file_(held.path()),
      destination_(std::move(destination)),
      held_(std::make_unique<platform::HeldFile>(std::move(held))),
      staged_(staged) {}

// Leaves other with an empty path and no held file, so its destructor does nothing and install()
// refuses it.
Download::Download(Download&& other) noexcept
    : file_(std::exchange(other.file_, {})),
      destination_(std::move(other.destination_)),
      held_(std::move(other.held_)),
      staged_(other.staged_) {}

// A path still in file_ means the download was not installed, so the file is removed. install()
// clears the path once the file has been renamed or removed, and then only the handle is closed.
Download::~Download() {
  if (!held_) return;
  if (!file_.empty()) held_->remove();
  else held_->close();
}

// Decides from the signed comment alone whether this release may be installed, before any file is
// touched. download() and install() both call it, since the Update comes from the caller each
// time. The version must be newer than the running one here too, whatever check() found.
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
  // Comes before any folder, file or connection is opened, so a refused update leaves no trace on
  // disk.
  auto signature = authorise(update);
  if (!signature) return refuse(signature.error());

  // Beside the executable, so the install is a rename; in the staging folder
  // when the executable's folder takes no new files.
  std::filesystem::path destination = executable_;
  bool staged = false;
  // Starts as a refusal, so that an unknown executable takes the same path to the staging folder
  // as a folder that refuses new files.
  std::expected<platform::HeldFile, platform::FileError> tmp =
      std::unexpected(platform::FileError{"the running executable is unknown", true});
  if (!executable_.empty()) {
    tmp = temp_beside(executable_);
    // Only a refusal leads to staging. Another error ends the download here, even if a staging
    // folder is set.
    if (!tmp && !tmp.error().refused)
      return std::unexpected(fmt::format("cannot write beside {}: {}", executable_.string(), tmp.error().text));
  }
  if (!tmp) {
    std::string why = executable_.empty() ? tmp.error().text
                                          : fmt::format("cannot write beside {}: {}", executable_.string(),
                                                        tmp.error().text);
    if (options_.staging_dir.empty()) return std::unexpected(why);
    if (auto made = platform::make_folders(options_.staging_dir); !made)
      return std::unexpected(fmt::format("{}; cannot create {}: {}", why, options_.staging_dir.string(), made.error()));
    std::string name = executable_.empty() ? options_.product : executable_.filename().string();
    // With the executable "app" and version 1.2.0 the file will be "app-1.2.0", and its temporary
    // name has the form that the sweep in the constructor recognises.
    destination = options_.staging_dir / (name + "-" + update.version);
    staged = true;
    tmp = temp_beside(destination);
    if (!tmp)
      return std::unexpected(fmt::format("{}; staging failed too: cannot write beside {}: {}", why,
                                         destination.string(), tmp.error().text));
    spdlog::warn("update {} will be staged at {} ({})", update.version, destination.string(), why);
  }
  // Owns the partial file from here: any failure below removes it.
  Download result(std::move(*tmp), destination, staged);
  platform::HeldFile& file = *result.held_;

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
        // Hashes the same bytes that are written, in arrival order, so the file need not be read
        // again to be verified. A write error returned from here ends the transfer.
        digest.update(chunk);
        auto written = file.write(chunk);
        if (!written) return std::unexpected(fmt::format("cannot write {}: {}", file.path().string(), written.error()));
        return {};
      },
      observer);
  auto synced = file.sync();
  // A transfer error is reported ahead of a sync error, as it is the earlier cause.
  if (!received) return std::unexpected(received.error());
  if (!synced) return std::unexpected(fmt::format("cannot finish {}: {}", file.path().string(), synced.error()));
  // The length must equal a stated size exactly. A longer body is already stopped by the ceiling,
  // which is never above that size, so what is caught here is a shorter one.
  if (update.artefact.size && *received != *update.artefact.size)
    return std::unexpected(fmt::format("the download of update {} ended early: {} of {} bytes", update.version,
                                       *received, *update.artefact.size));
  // Tells that the bytes have arrived, not that they are accepted: the signature check below can
  // still refuse the update.
  if (progress) progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  auto done = digest.finish();
  if (!done) return std::unexpected(done.error());
  if (auto ok = verify_digest(settings_.pubkey, *signature, *done); !ok) return refuse(ok.error());
  // The file stays locked inside the result, so the sweep of another process leaves it alone until
  // it is installed or dropped.
  return result;
}

std::expected<InstallResult, std::string> Updater::install(const Update& update, Download& download) const {
#if !defined(__linux__)
  // The Windows installer (installMode "passive") is not built yet.
  return std::unexpected(std::string("installing updates is not supported on this platform"));
#else
  // Empty after a move, a finished install or an install that failed, so one Download can be
  // installed at most once.
  if (download.file_.empty()) return std::unexpected(fmt::format("update {} has no downloaded file", update.version));
  // A file that fails here is not offered again.
  auto fail = [&](std::string text) {
    // Removed while the handle is still held; clearing the path then keeps the destructor from
    // removing it a second time.
    download.held_->remove();
    download.file_.clear();
    return std::unexpected(std::move(text));
  };
  // What is on disk now is what gets installed: check it, not what arrived.
  auto check = [&]() -> std::expected<void, std::string> {
    // Authorised anew because the caller passes the Update again, and it might not be the one this
    // file was downloaded for.
    auto signature = authorise(update);
    if (!signature) return std::unexpected(signature.error());
    auto digest = digest_of(download.file_);
    if (!digest) return std::unexpected(digest.error());
    return verify_digest(settings_.pubkey, *signature, *digest);
  };
  if (auto ok = check(); !ok) return fail(fmt::format("update {} refused: {}", update.version, ok.error()));
  // The mode of the file it replaces, and its owner may always read and run it.
  unsigned mode = 0755;
  // An old mode of 0644 becomes 0744. A staged file replaces nothing and gets 0755, as does one
  // whose predecessor's mode cannot be read. The mode is set before the rename, so the new file is
  // runnable from the moment it appears under its final name.
  if (auto old = download.staged_ ? std::nullopt : platform::file_mode(download.destination_)) mode = *old | 0500;
  if (auto set = platform::set_file_mode(download.file_, mode); !set)
    return fail(fmt::format("cannot finish {}: {}", download.file_.string(), set.error()));
  // Flushes the folder too, so the new name survives a crash.
  if (auto renamed = platform::rename_file(download.file_, download.destination_); !renamed)
    return fail(fmt::format("cannot replace {}: {}", download.destination_.string(), renamed.error()));
  // The temporary name no longer exists. With the path cleared, the destructor will not try to
  // remove the file that has just been installed.
  download.file_.clear();
  download.held_->close();
  // Staging leaves the running executable as it was; the caller gets the path of the new file and
  // has to put it in place. After a replacement the running process goes on with the old file, and
  // the next start uses the new one.
  if (download.staged_) {
    spdlog::warn("update {} staged at {}", update.version, download.destination_.string());
    return InstallResult{InstallResult::Mode::Staged, download.destination_};
  }
  spdlog::info("update {} installed over {}", update.version, download.destination_.string());
  return InstallResult{InstallResult::Mode::Replaced, download.destination_};
#endif
}

}  // namespace fw::updater
