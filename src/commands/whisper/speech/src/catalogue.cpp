
/*
 * Keeps the table of speech models and works out where their files lie, which of them are present,
 * and how the folder is shown, changed or emptied. Every lookup starts from
 * whisper_model_cache_dir, which prefers the folder in the settings to the default one. Below it,
 * a model's repo id forms its path, so table, scan and deletion agree on one layout. Changing the
 * folder checks the new one first, then hands back a settings write with a step that builds the
 * reply from its result.
 */
#include <cstdio>

#include "log/log.hpp"
#include "commands/settings/system.hpp"
#include "commands/whisper/speech.hpp"
#include "net/endpoints.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"
#include "fw/platform/volume_space.hpp"

namespace corvane::whisper {
namespace {

// The speech engine's own folder inside the app-data folder.
constexpr const char* kEngineFolder = "corvane-whisper";

// A blank setting counts as unset: "   " gives nothing, while " D:/models " gives "D:/models".
std::optional<std::string> custom_folder(const WhisperSettings& s) {
  if (!s.model_dir) return std::nullopt;
  auto trimmed = text::trim(*s.model_dir);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Free and total bytes of the volume holding `folder`; 0 for a failed query.
std::pair<std::uint64_t, std::uint64_t> volume_space(const std::filesystem::path& folder) {
  const auto space = fw::platform::volume_space(folder);
  return {space.free, space.total};
}

}  // namespace

// The repo id is also the folder name on disk, so changing one hides models already downloaded
// under the old name. Row order is the order of the model list. A new row needs the array size
// raised as well.
const std::array<ModelCatalogueEntry, 7> MODEL_CATALOGUE{{
    {"tiny", "Tiny", "~75 MB", "openai/whisper-tiny", std::nullopt, 75'500'000},
    {"base.en", "Base EN", "~140 MB", "openai/whisper-base.en", std::nullopt, 145'000'000},
    {"small.en", "Small EN", "~460 MB", "openai/whisper-small.en", std::nullopt, 483'000'000},
    {"small", "Small", "~460 MB", "openai/whisper-small", std::nullopt, 483'000'000},
    {"distil-medium.en", "Distil Medium EN", "~750 MB", "distil-whisper/distil-medium.en", "recommended", 786'000'000},
    {"medium.en", "Medium EN", "~1.5 GB", "openai/whisper-medium.en", std::nullopt, 1'530'000'000},
    {"distil-large-v2", "Distil Large v2", "~1.5 GB", "distil-whisper/distil-large-v2", std::nullopt, 1'530'000'000},
}};

// The match is exact, including case: "base.en" is found, "Base.en" is not.
std::optional<std::string> model_repo_id(std::string_view id) {
  for (const auto& row : MODEL_CATALOGUE)
    if (row.id == id) return std::string(row.repo_id);
  return std::nullopt;
}

std::uint64_t expected_model_bytes(std::string_view id) {
  for (const auto& row : MODEL_CATALOGUE)
    if (row.id == id) return row.expected_bytes;
  return 500'000'000;
}

std::string model_hub_base() { return net::endpoint("model_hub", "https://huggingface.co"); }

std::filesystem::path default_model_cache_dir() {
  auto app_data = storage::known_folders()->app_data();
  // Without an app-data folder the cache falls under the current directory, as
  // ./corvane-whisper/cache.
  return app_data.value_or(std::filesystem::path(".")) / kEngineFolder / "cache";
}

// Asks for the settings at each call and keeps no result. Unreadable settings lead to the default
// folder, just as an unset one does.
std::filesystem::path whisper_model_cache_dir() {
  if (auto settings = get_whisper_settings())
    if (auto custom = custom_folder(*settings)) {
      std::error_code ec;
      // The error is dropped, so a custom folder that can't be created is still returned and there
      // is no fall back to the default.
      std::filesystem::create_directories(*custom, ec);
      return *custom;
    }
  return default_model_cache_dir();
}

std::filesystem::path model_weights_path(const std::filesystem::path& folder, std::string_view repo_id) {
  // The slash in the repo id makes two folder levels: "D:/models" with "openai/whisper-tiny" gives
  // D:/models/openai/whisper-tiny/main/model.safetensors.
  return folder / std::filesystem::path(std::string(repo_id)) / "main" / "model.safetensors";
}

bool has_model_weights(const std::filesystem::path& folder, std::string_view repo_id) {
  std::error_code ec;
  // Links are not followed, so a link whose target is gone still counts as present. Only existence
  // is tested, not size or content, and a failed query counts as absent.
  return std::filesystem::symlink_status(model_weights_path(folder, repo_id), ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

std::uint64_t count_downloaded_models(const std::filesystem::path& folder) {
  std::uint64_t n = 0;
  for (const auto& row : MODEL_CATALOGUE) n += has_model_weights(folder, row.repo_id);
  return n;
}

std::vector<WhisperModelInfo> build_model_infos(const std::filesystem::path& folder) {
  std::vector<WhisperModelInfo> out;
  for (const auto& row : MODEL_CATALOGUE)
    out.push_back({std::string(row.id), std::string(row.name), std::string(row.size_label), std::string(row.repo_id),
                   has_model_weights(folder, row.repo_id),
                   row.recommended_for ? std::optional<std::string>(*row.recommended_for) : std::nullopt});
  return out;
}

std::vector<WhisperModelInfo> get_downloaded_models() {
  auto infos = build_model_infos(whisper_model_cache_dir());
  auto downloaded = std::count_if(infos.begin(), infos.end(), [](const auto& i) { return i.downloaded; });
  logger()->info("[Whisper] Model scan: {} downloaded out of {}", downloaded, infos.size());
  return infos;
}

WhisperModelsDirInfo get_whisper_model_dir() {
  const auto folder = whisper_model_cache_dir();
  std::error_code ec;
  // whisper_model_cache_dir creates only a custom folder, so the default one may still be missing
  // before its volume is queried.
  std::filesystem::create_directories(folder, ec);
  WhisperModelsDirInfo info;
  auto settings = get_whisper_settings();
  // Unreadable settings give false, which fits the default folder chosen in that case.
  info.is_custom = settings && custom_folder(*settings).has_value();
  std::tie(info.free_bytes, info.total_bytes) = volume_space(folder);
  info.path = folder.string();
  info.downloaded_count = count_downloaded_models(folder);
  return info;
}

// A failed check answers at once with no settings write. No models are moved; the reply names the
// previous folder and how many catalogue models it holds.
storage::after_write<std::expected<WhisperModelDirChange, std::string>> set_whisper_model_dir(
    const std::string& path_text) {
  using Reply = std::expected<WhisperModelDirChange, std::string>;
  const std::string trimmed(text::trim(path_text));
  if (trimmed.empty()) return storage::answered(Reply(std::unexpected(std::string("Model directory path is empty"))));
  const std::filesystem::path folder(trimmed);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // ec can be clear when the path exists but is no folder, so that case supplies its own message.
  if (ec || !std::filesystem::is_directory(folder, ec))
    return storage::answered(Reply(std::unexpected("Could not create or access folder: " +
                           (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()))));
  if (auto refused = storage::shared_folder_refusal(folder))
    return storage::answered(Reply(std::unexpected("That folder is not safe for models: " + *refused)));
  {
    // A folder can exist and still refuse new files, so a real write is tried before the setting
    // changes. A failed removal of the probe is ignored.
    const auto probe = folder / ".corvane-write-test";
    if (auto written = storage::write_new_file(probe, "ok"); !written)
      return storage::answered(Reply(std::unexpected("That folder isn't writable: " + written.error())));
    std::filesystem::remove(probe, ec);
  }
  // Has to be read before the save, after which the lookup would lead to the new folder.
  const std::string previous = whisper_model_cache_dir().string();
  auto settings = get_whisper_settings();
  if (!settings) return storage::answered(Reply(std::unexpected(settings.error())));
  settings->model_dir = trimmed;
  auto saved = save_whisper_settings(*settings);

  std::uint64_t in_previous = 0;
  std::error_code e1, e2;
  auto a = std::filesystem::canonical(previous, e1);
  auto b = std::filesystem::canonical(folder, e2);
  // Canonical paths make "D:/models/../models" equal to "D:/models"; if either can't be resolved,
  // the texts are compared. For the same folder the count stays 0.
  const bool same = (!e1 && !e2) ? a == b : previous == trimmed;
  if (!same) in_previous = count_downloaded_models(previous);
  // The step runs once the write's result is known, after this function has returned, so it
  // captures its values by copy. A failed write returns its error and logs no change.
  return {saved.write, [finish = saved.finish, trimmed, previous, in_previous](const storage::write_result& w) -> Reply {
            if (auto done = finish(w); !done) return std::unexpected(std::move(done.error()));
            logger()->info("[Whisper] Model directory set to {} (previous {} had {} models)", trimmed, previous,
                           in_previous);
            return WhisperModelDirChange{previous, in_previous};
          }};
}

std::string get_model_cache_base_path() { return whisper_model_cache_dir().string(); }

std::expected<void, std::string> reveal_model_cache_in_explorer() {
  const auto folder = whisper_model_cache_dir();
  std::error_code ec;
  // A failed query also reads as missing here, so creation is tried and its own error decides.
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("Failed to create cache directory: " + ec.message());
  }
  if (auto shown = settings::opener()->reveal(folder.string()); !shown)
    return std::unexpected("Failed to open Explorer: " + shown.error());
  return {};
}

std::expected<std::string, std::string> delete_model(const std::string& model_size) {
  auto repo = model_repo_id(model_size);
  if (!repo) return std::unexpected("Unknown model: " + model_size);
  // The id has been looked up in the catalogue first, so caller text never becomes part of the
  // path. The target is the whole repo folder, not just the weights.
  const auto target = whisper_model_cache_dir() / std::filesystem::path(*repo);
  std::error_code ec;
  // Deleting a model that isn't there succeeds and returns the path it would have had.
  if (std::filesystem::symlink_status(target, ec).type() == std::filesystem::file_type::not_found) {
    logger()->warn("[Whisper] Model cache not found: {}", target.string());
    return target.string();
  }
  // Must come before remove_all, which deletes the whole tree and can't be undone.
  if (auto checked = model_folder_checked(whisper_model_cache_dir(), *repo, false); !checked)
    return std::unexpected("Failed to delete model cache: " + checked.error());
  std::filesystem::remove_all(target, ec);
  if (ec) return std::unexpected("Failed to delete model cache: " + ec.message());
  logger()->info("[Whisper] Deleted model cache at: {}", target.string());
  return target.string();
}

}  // namespace corvane::whisper
