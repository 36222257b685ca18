
/*
 * Moves downloaded models from one folder to another in the background. move_whisper_models
 * refuses unsuitable folders at once, then spawns a coroutine that hands the file work to the
 * blocking pool. There each model is renamed, or copied and then deleted if the rename fails, with
 * an event after each one. The first failure ends the run with an error event, and models moved
 * before it stay at the destination.
 */
#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "fw/runtime.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

namespace fs = std::filesystem;

// Equal component by component; a doubled or trailing separator makes no difference.
bool same_components(const fs::path& a, const fs::path& b) {
  auto clean = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p)
      if (!c.empty() && c != "/" ) parts.push_back(c.string());
    // The root component was dropped above, so is_absolute keeps "/a/b" apart from "a/b", while
    // "/a//b/" equals "/a/b".
    return std::pair{p.is_absolute(), parts};
  };
  return clean(a) == clean(b);
}

// Comparing the text first also catches equal paths that don't exist yet, for which canonical
// fails.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (same_components(a, b)) return true;
  std::error_code e1, e2, e3;
  auto ca = fs::canonical(a, e1), cb = fs::canonical(b, e2);
  if (!e1 && !e2 && ca == cb) return true;
  // Also by device and inode: a bind-mounted twin has another canonical path.
  return fs::equivalent(a, b, e3) && !e3;
}

// `inner` lies inside `outer` (both must exist to be compared).
bool inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // Climbs from `inner` towards the root. With outer /m/a and inner /m/a/new, a missing "new" only
  // gives an error in `e`, and the next step matches /m/a.
  for (auto p = fs::weakly_canonical(inner, ec); !ec && !p.empty(); p = p.parent_path()) {
    std::error_code e;
    if (fs::equivalent(p, outer, e) && !e) return true;
    // The root is its own parent, so without this the loop would not end.
    if (p == p.parent_path()) break;
  }
  return false;
}

}  // namespace

// Merges into an existing destination and overwrites files of the same name. It stops at the first
// error and leaves what was copied so far.
std::expected<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(source, ec), end;
  if (ec) return std::unexpected(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const auto target = destination / it->path().filename();
    // Links are not followed here, so a link to a directory is not descended into but goes to
    // copy_file, which refuses it. A link to a file is copied as its contents.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec.message());
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(ec.message());
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop, so the
  // error has to be looked at here.
  if (ec) return std::unexpected(ec.message());
  return {};
}

void move_whisper_models_task(const EmitFn& emit, const fs::path& from, const fs::path& to) {
  std::vector<std::string> work;
  // Only models with weights are moved; leftovers of partial downloads stay. The total is fixed
  // before the loop, so two models report 1 of 2 and 2 of 2, and none goes straight to the
  // complete event with zeros.
  for (const auto& row : MODEL_CATALOGUE)
    if (has_model_weights(from, row.repo_id)) work.emplace_back(row.repo_id);
  const std::uint64_t total = work.size();
  std::uint64_t n = 0;
  for (const auto& repo : work) {
    ++n;
    const auto source = from / fs::path(repo);
    const auto destination = to / fs::path(repo);
    std::error_code ec;
    auto failed = [&](const std::string& why) {
      logger()->error("[Whisper] Failed to move {}: {}", repo, why);
      emit("model-move-error", repo + ": " + why);
    };
    // Otherwise the copy would descend into its own output, and the source would then be deleted
    // together with it.
    if (inside(to, source)) {
      failed("the destination lies inside this model's folder");
      return;
    }
    // Neither side may be reached through a link another user planted (checked
    // again once the destination's owner folder is made).
    auto checked = [&] {
      for (const auto& folder : {from, to})
        if (auto ok = model_folder_checked(folder, repo, false); !ok) {
          failed(ok.error());
          return false;
        }
      return true;
    };
    if (!checked()) return;
    if (has_model_weights(to, repo)) {
      // Only when the two are really different files: a twin of the same folder would lose the only copy.
      if (!fs::equivalent(source, destination, ec)) fs::remove_all(source, ec);
    } else {
      fs::create_directories(destination.parent_path(), ec);
      // An error here is not reported yet: without the parent the rename fails too, and the copy
      // makes the folders itself and returns the reason.
      ec.clear();
      if (!checked()) return;
      fs::rename(source, destination, ec);
      // A rename fails across file systems, or when the destination holds leftovers; the copy
      // handles both.
      if (ec) {
        if (auto copied = copy_dir_recursive(source, destination); !copied) {
          failed(copied.error());
          return;
        }
        // Reached only after a complete copy, so a failed copy leaves the source whole.
        fs::remove_all(source, ec);
        if (ec) {
          failed(ec.message());
          return;
        }
      }
    }
    // A model that was already at the destination counts as moved too.
    emit("model-move-progress", nlohmann::ordered_json{{"current", n}, {"model", repo}, {"total", total}});
  }
  logger()->info("[Whisper] Moved {}/{} models to {}", n, total, to.string());
  emit("model-move-complete", nlohmann::ordered_json{{"moved", n}, {"total", total}});
}

namespace {
// The 0 carries no outcome; success and failure are told through `emit`.
int move_here(EmitFn emit, fs::path from, fs::path to) {
  move_whisper_models_task(emit, from, to);
  return 0;
}
boost::asio::awaitable<void> move_task(EmitFn emit, fs::path from, fs::path to) {
  // The copies are plain blocking file work: off the runtime's workers.
  auto task = fw::run_blocking(move_here, std::move(emit), std::move(from), std::move(to));
  co_await std::move(task);
}
}  // namespace

// A success means that the move was started; how it ends arrives as events.
std::expected<void, std::string> move_whisper_models(EmitFn emit, const std::string& from_text,
                                                     const std::string& to_text) {
  const fs::path from(std::string(text::trim(from_text))), to(std::string(text::trim(to_text)));
  if (same_folder(from, to)) return std::unexpected(std::string("Source and destination are the same"));
  if (auto refused = storage::shared_folder_refusal(to))
    return std::unexpected("That folder is not safe for models: " + *refused);
  // The task's parameters are held by value, since it goes on after this function's locals are
  // gone.
  fw::Runtime::global().spawn(move_task(std::move(emit), from, to));
  return {};
}

}  // namespace corvane::whisper
