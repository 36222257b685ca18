/*
 * Fetches a model's files from the hub into its folder in the model cache, one fetch per
 * repository at a time. fetch_model_files checks what is there, takes the repository's lock,
 * prepares the folder and downloads the missing files in turn. Each goes to a partial name and
 * gets its final name once status, length and checksum pass, so presence under the final name
 * counts as complete. While the weights load, their announced length is shared with progress
 * queries. clean_up_partial_repo removes what a failed attempt left.
 */
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "net/http.hpp"
#include "storage/folders.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

// Guards both maps below, and is held just for a lookup or change, not during a transfer.
std::mutex g_fetch_mutex;
std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> g_repo_locks;
std::map<std::string, std::uint64_t, std::less<>> g_announced;

// The pointer is handed out after g_fetch_mutex is released, so waiting for one repository's long
// download blocks neither progress queries nor fetches of other repositories.
std::shared_ptr<std::mutex> repo_lock(std::string_view repo_id) {
  std::lock_guard g(g_fetch_mutex);
  auto& m = g_repo_locks[std::string(repo_id)];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// Passing nullopt forgets the length, after which progress falls back to the catalogue's table.
void set_announced(std::string_view repo_id, std::optional<std::uint64_t> bytes) {
  std::lock_guard g(g_fetch_mutex);
  if (bytes) g_announced[std::string(repo_id)] = *bytes;
  else if (auto it = g_announced.find(repo_id); it != g_announced.end()) g_announced.erase(it);
}

// Digits only: "123" builds up as 1, 12, 123, while an empty text, a sign or a space gives
// nullopt, which callers treat as no announcement.
std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Borrows Response's own lookup, so a bare header set is searched by the same rules as a response.
std::optional<std::string> header_in(const http::Headers& headers, std::string_view name) {
  http::Response r;
  r.headers = headers;
  return r.header(name);
}

// The SHA-256 the hub announces for a large file (its linked ETag), if any.
std::optional<std::string> announced_sha(const http::Downloaded& d) {
  for (const auto* set : {&d.first_headers, &d.headers}) {
    auto tag = header_in(*set, "X-Linked-Etag");
    if (!tag) continue;
    std::string t = *tag;
    if (t.starts_with("W/")) t.erase(0, 2);
    std::erase(t, '"');
    // Only 64 hex digits count as a SHA-256. W/"AB…" loses its prefix and quotes first; a tag of
    // another length is skipped and no checksum is compared.
    if (t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit((unsigned char)c); })) {
      // fetch_file compares the hashes as plain strings, so the letter case has to be settled
      // here.
      std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
      return t;
    }
  }
  return std::nullopt;
}

// The linked size describes the large file itself and wins; Content-Length is the fallback.
std::optional<std::uint64_t> announced_length(const http::Downloaded& d) {
  if (auto linked = number(header_in(d.first_headers, "X-Linked-Size"))) return linked;
  return number(header_in(d.headers, "Content-Length"));
}

// 8 GiB for the weights, and below it 64 MiB for the other files.
constexpr std::uint64_t kWeightsCeiling = 8ull << 30;
constexpr std::uint64_t kSmallFileCeiling = 64ull << 20;

// One file into <file>.partial, checked, then renamed. `optional`: a 404 is no error.
std::expected<void, std::string> fetch_file(const std::string& base, std::string_view repo_id,
                                            const std::filesystem::path& dir, const std::string& file, bool optional,
                                            const std::atomic<bool>& cancel) {
  const auto final_path = dir / file;
  const auto partial = dir / (file + ".partial");
  const bool weights = file == "model.safetensors";
  http::Download d;
  d.url = fmt::format("{}/{}/resolve/main/{}", base, repo_id, file);
  d.path = partial;
  d.cancel = &cancel;
  // What the hub announces is the cap; without an announcement, a ceiling far
  // above any real file of that kind keeps a runaway answer off the disk.
  d.max_bytes = weights ? kWeightsCeiling : kSmallFileCeiling;
  d.expected_size = [](const http::Downloaded& so_far) { return announced_length(so_far); };
  if (weights)
    d.on_progress = [&](std::uint64_t, std::uint64_t total) {
      // A total of 0 is not stored, because get_download_progress divides by this number.
      if (total > 0) set_announced(repo_id, total);
    };
  // Each failure after the download call drops the partial file and puts the file name before the
  // reason, as in "config.json: checksum does not match".
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return std::unexpected(fmt::format("{}: {}", file, why));
  };
  auto got = http::download_to_file(d);
  if (!got) return fail(got.error());
  // Success without a file: the body of the 404 answer may sit in the partial file, so it is
  // removed and not renamed.
  if (got->status == 404 && optional) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return {};
  }
  if (got->status < 200 || got->status > 299) return fail(got->status_line());
  // Comes after the status check, so an error page is reported by its status and not as a wrong
  // length.
  if (auto length = announced_length(*got); length && *length != got->bytes)
    return fail(fmt::format("received {} of {} bytes", got->bytes, *length));
  if (auto sha = announced_sha(*got); sha && *sha != got->sha256) return fail("checksum does not match");
  std::error_code ec;
  // Both names are in one folder, so the rename stays on one file system and readers never see a
  // half-written file under the final name.
  std::filesystem::rename(partial, final_path, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

std::optional<std::uint64_t> announced_weights_bytes(std::string_view repo_id) {
  std::lock_guard g(g_fetch_mutex);
  auto it = g_announced.find(repo_id);
  if (it == g_announced.end()) return std::nullopt;
  return it->second;
}

// Returns the revision folder once the base and each level below it pass the check. With `make`
// the missing levels are created on the way; without it nothing is written.
std::expected<std::filesystem::path, std::string> model_folder_checked(const std::filesystem::path& folder,
                                                                       std::string_view repo_id, bool make) {
  auto dir = model_revision_folder(folder, repo_id);
  if (!dir) return std::unexpected(dir.error());
  auto refusal = [](const std::filesystem::path& at) -> std::optional<std::string> {
    if (auto refused = storage::shared_folder_refusal(at))
      return fmt::format("the model folder is not safe for models: {}", *refused);
    return std::nullopt;
  };
  if (auto refused = refusal(folder)) return std::unexpected(*refused);
  std::error_code ec;
  if (make && (std::filesystem::create_directories(folder, ec), ec))
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  // Asked again because the folder may have come into being only with the call above.
  if (auto refused = refusal(folder)) return std::unexpected(*refused);
  // Level by level: a name planted below is seen before anything goes through it.
  auto at = folder;
  // For a relative path a/b this checks folder/a and then folder/a/b. create_directory reports no
  // error for a directory that already exists.
  for (const auto& part : dir->lexically_relative(folder)) {
    at /= part;
    if (make && (std::filesystem::create_directory(at, ec), ec))
      return std::unexpected(fmt::format("could not create {}: {}", at.string(), ec.message()));
    if (auto refused = refusal(at)) return std::unexpected(*refused);
  }
  return *dir;
}

std::expected<void, std::string> fetch_model_files(std::string_view repo_id, const std::filesystem::path& folder,
                                                   const std::atomic<bool>& cancel) {
  auto dir = model_revision_folder(folder, repo_id);
  if (!dir) return std::unexpected(dir.error());
  // generation_config.json is left out since the hub may not have it; requiring it would start a
  // new fetch on each call.
  auto present = [&] {
    std::error_code ec;
    for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
      if (!std::filesystem::exists(*dir / name, ec)) return false;
    return true;
  };
  if (present()) return {};
  auto lock = repo_lock(repo_id);
  // Held until the function returns, thus for the whole transfer.
  std::lock_guard hold(*lock);
  if (present()) return {};  // another fetch finished while this one waited
  if (auto checked = model_folder_checked(folder, repo_id, true); !checked) return std::unexpected(checked.error());
  std::error_code ec;
  const std::string base = model_hub_base();
  logger()->info("[Whisper] Fetching {} from the model hub", repo_id);
  std::expected<void, std::string> result;
  // The weights come last, so a failure in a small file ends the loop before the large transfer
  // starts.
  for (auto [file, optional] : {std::pair{"config.json", false}, {"generation_config.json", true},
                                {"tokenizer.json", false}, {"model.safetensors", false}}) {
    // Files finished by an earlier attempt are kept and not fetched again.
    if (std::filesystem::exists(*dir / file, ec)) continue;
    result = fetch_file(base, repo_id, *dir, file, optional, cancel);
    if (!result) break;
  }
  // Reached after success and failure alike, so no stale length outlives the fetch.
  set_announced(repo_id, std::nullopt);
  return result;
}

void clean_up_partial_repo(std::string_view repo_id) {
  const auto folder = whisper_model_cache_dir();
  const auto target = folder / std::filesystem::path(std::string(repo_id));
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) return;
  // A model that already has its weights is kept, even when a later attempt to download it failed.
  if (has_model_weights(folder, repo_id)) return;
  if (auto checked = model_folder_checked(folder, repo_id, false); !checked) {
    logger()->warn("[Whisper] Left the partial download at {}: {}", target.string(), checked.error());
    return;
  }
  // Takes the whole repository folder, including small files that were complete.
  std::filesystem::remove_all(target, ec);
  if (ec) logger()->warn("[Whisper] Failed to clean up partial download at {}: {}", target.string(), ec.message());
  else logger()->info("[Whisper] Cleaned up partial download at {}", target.string());
}

}  // namespace corvane::whisper
