#pragma once
// The update flow without the IPC: check the manifest, download and verify an
// artefact, install it over the running executable.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/updater/manifest.hpp"
#include "fw/updater/minisign.hpp"

namespace fw::platform {
class HeldFile;
}  // namespace fw::platform

namespace fw::updater {

// The "updater" plugin settings: {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}.
struct Settings {
  std::vector<std::string> endpoints;
  PublicKey pubkey;
  std::string windows_install_mode = "passive";
};
std::expected<Settings, std::string> parse_settings(const nlohmann::json& settings);

struct Options {
  std::string ca_file;                  // extra trust anchors for the update host (tests)
  std::filesystem::path executable;     // the file an install replaces; the running executable when empty
  std::filesystem::path staging_dir;    // where an update waits when the executable cannot be replaced (the product's); none when empty
  std::string platform;                 // manifest platform key; this build's when empty
  std::string product;                  // the name a signature's trusted comment must give (the product's)
  std::string user_agent;               // the update host sees the product's; curl's own when empty
  // The most an artefact may be: far above a real build. The manifest's
  // (unsigned) size may only lower it.
  std::uint64_t max_artefact_bytes = std::uint64_t(1) << 30;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds check_timeout{30000};
  std::chrono::milliseconds stall_timeout{30000};
  // The whole artefact download, however steadily it trickles: a real build
  // arrives in minutes even on a slow line.
  std::chrono::milliseconds download_timeout{std::chrono::hours(2)};
};

struct Update {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  Artefact artefact;
  nlohmann::json raw;
};

// Progress of one download, in the order Started, Progress..., Finished.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;  // Started: the total, when the host announced one
  std::uint64_t chunk_length = 0;               // Progress
};
using ProgressFn = std::function<void(const DownloadEvent&)>;

struct InstallResult {
  enum class Mode { Replaced, Staged } mode;
  std::filesystem::path path;  // the replaced executable, or the staged file
};

// A downloaded artefact whose signature verified, in a temporary file beside
// where it is to go (the executable, or the staging folder when the
// executable's folder cannot be written). The file is removed with this
// object unless it was installed. It stays locked while this object holds it,
// which tells a later start that its writer is still there.
class Download {
 public:
  Download(Download&& other) noexcept;
  Download& operator=(Download&&) = delete;
  ~Download();

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& destination() const { return destination_; }
  bool staged() const { return staged_; }

 private:
  friend class Updater;
  Download(platform::HeldFile held, std::filesystem::path destination, bool staged);
  std::filesystem::path file_, destination_;
  std::unique_ptr<platform::HeldFile> held_;  // holds the lock
  bool staged_ = false;
};

class Updater {
 public:
  // Removes what downloads of earlier runs left beside the executable and in
  // the staging folder, when no process holds them any more.
  Updater(Settings settings, std::string current_version, Options options = {});

  // An update when the manifest offers a version above the running one;
  // nullopt when it does not; an error when no endpoint answered a usable manifest.
  std::expected<std::optional<Update>, std::string> check() const;

  // Streams the artefact to disk, capped at max_artefact_bytes or the size
  // the manifest states when that is less; answers it only once its signature
  // verified. An update not newer than the running version, or signed for
  // another release or platform, is refused before any byte is fetched.
  std::expected<Download, std::string> download(const Update& update, const ProgressFn& progress = {}) const;

  // Checks the downloaded file again and renames it over the executable, or
  // to its staged name.
  std::expected<InstallResult, std::string> install(const Update& update, Download& download) const;

  const std::string& current_version() const { return current_version_; }
  std::filesystem::path executable() const;

 private:
  // The checks that need no file: a newer version, a readable signature by
  // the update key whose trusted comment names this product, the version and
  // this platform.
  std::expected<Signature, std::string> authorise(const Update& update) const;

  Settings settings_;
  std::string current_version_;
  Options options_;
  std::filesystem::path executable_;
};

// The running executable, resolved when first asked (so it names the file that
// was started, even after that file has been replaced).
std::filesystem::path running_executable();

}  // namespace fw::updater
