#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "fw/runtime.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

namespace asio = boost::asio;

struct CurrentDownload {
  AsyncMutex mutex;
  std::optional<std::string> id;
};
CurrentDownload& CURRENT_DOWNLOAD() {
  static CurrentDownload& d = *new CurrentDownload();  // never destroyed: tasks outlive static destructors
  return d;
}

// What the load on the blocking pool ended with, or the time limit's mark.
struct Outcome {
  std::expected<LoadedModel, std::string> result = std::unexpected(std::string());
  std::optional<std::string> panic;
  bool limit_reached = false;
};
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

Outcome guarded_load(const std::string& id, const std::atomic<bool>& cancel) {
  Outcome o;
  try {
    o.result = load_model_blocking(id, cancel);
  } catch (const std::exception& e) {
    o.panic = e.what();
  } catch (...) {
    o.panic = "Unknown panic during model download";
  }
  return o;
}

asio::awaitable<void> whisper_model_download_task(EmitFn emit, std::string id) {
  auto executor = co_await asio::this_coro::executor;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Room for the load's outcome and the limit's mark. The limit ends the wait
  // through the channel itself: a cancelled receive would leave a buffered
  // channel refusing the late outcome (Boost 1.81 marks it full).
  auto channel = std::make_shared<OutcomeChannel>(executor, 2);
  asio::post(fw::Runtime::global().blocking_pool(), [channel, cancel, id] {
    channel->try_send(boost::system::error_code{}, guarded_load(id, *cancel));
  });
  auto limit = std::make_shared<asio::steady_timer>(executor, speech_seams().download_limit);
  limit->async_wait([channel, limit](boost::system::error_code ec) {
    if (!ec) channel->try_send(boost::system::error_code{}, Outcome{.limit_reached = true});
  });
  Outcome outcome = co_await channel->async_receive(asio::use_awaitable);
  const bool timed_out = outcome.limit_reached;
  if (timed_out) cancel->store(true);  // the transfer stops; a build under way runs to its end
  else limit->cancel();

  std::string message;
  if (timed_out) {
    logger()->error("[Whisper] Download timed out for model: {}", id);
    message = "Download timed out after 10 minutes. Check your internet connection and try again.";
  } else if (outcome.panic) {
    message = *outcome.panic;
    logger()->error("[Whisper] Model download panicked for {}: {}", id, log::outside(message));
  } else if (!outcome.result) {
    message = outcome.result.error();
  }
  if (!timed_out && !outcome.panic && outcome.result) {
    logger()->info("[Whisper] Model {} downloaded successfully", id);
    emit("model-download-complete", id);
    outcome.result->model.reset();
  } else {
    if (!outcome.panic) logger()->error("[Whisper] Failed to download model {}: {}", id, log::outside(message));
    clean_up_partial_download(id);
    emit("model-download-error", id + ": " + message);
  }
  auto& current = CURRENT_DOWNLOAD();
  {
    auto guard = co_await current.mutex.lock();
    current.id.reset();
  }
  if (!timed_out) co_return;

  // The abandoned load ends in its own time and is thrown away. What it wrote
  // after the clean-up goes too, unless the model is being downloaded anew
  // (under the lock, so no new download starts during the clean-up).
  Outcome late = co_await channel->async_receive(asio::use_awaitable);
  if (late.result) late.result->model.reset();
  {
    auto guard = co_await current.mutex.lock();
    if (current.id != id) clean_up_partial_download(id);
  }
  logger()->info("[Whisper] Discarded the late build of the timed-out download: {}", id);
}

}  // namespace

void clean_up_partial_download(const std::string& model_id) {
  if (auto repo = model_repo_id(model_id)) clean_up_partial_repo(*repo);
}

boost::asio::awaitable<std::expected<void, std::string>> download_model(EmitFn emit, std::string model_size) {
  // Any other text would fetch the fallback model, which progress never reports.
  if (!model_repo_id(model_size)) co_return std::unexpected("Unknown model: " + model_size);
  {
    auto& current = CURRENT_DOWNLOAD();
    auto guard = co_await current.mutex.lock();
    if (current.id) co_return std::unexpected(std::string("Another model is already downloading"));
    current.id = model_size;
  }
  logger()->info("[Whisper] Starting background download for model: {}", model_size);
  emit("model-download-started", model_size);
  fw::Runtime::global().spawn(whisper_model_download_task(std::move(emit), std::move(model_size)));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::optional<std::string>> get_download_status() {
  auto& current = CURRENT_DOWNLOAD();
  auto guard = co_await current.mutex.lock();
  co_return current.id;
}

std::expected<std::optional<ModelDownloadProgress>, std::string> get_download_progress(const std::string& model_id) {
  auto repo = model_repo_id(model_id);
  if (!repo) return std::unexpected("Unknown model: " + model_id);
  const auto revision = whisper_model_cache_dir() / std::filesystem::path(*repo) / "main";
  // The hub's announced length while a fetch runs; the table otherwise.
  const std::uint64_t expected = announced_weights_bytes(*repo).value_or(expected_model_bytes(model_id));
  const std::string source_url = model_hub_base() + "/" + *repo;
  std::error_code ec;
  if (std::filesystem::symlink_status(revision / "model.safetensors", ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return ModelDownloadProgress{model_id, expected, expected, 100.0f, source_url};
  const auto partial = revision / "model.safetensors.partial";
  if (std::filesystem::exists(partial, ec)) {
    auto size = std::filesystem::file_size(partial, ec);
    if (ec) size = 0;
    float percent = std::min(99.0f, float(size) / float(expected) * 100.0f);
    return ModelDownloadProgress{model_id, size, expected, percent, source_url};
  }
  std::filesystem::directory_iterator it(revision, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".partial"))
      return ModelDownloadProgress{model_id, 0, expected, 0.5f, source_url};
  return std::optional<ModelDownloadProgress>{};
}

}  // namespace corvane::whisper
