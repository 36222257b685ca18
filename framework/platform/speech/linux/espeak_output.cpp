#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fw/platform/speech_output.hpp"

namespace fw::platform {
namespace {

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

class EspeakOutput : public SpeechOutput {
 public:
  EspeakOutput(std::shared_ptr<ProcessLauncher> launcher, SpeechOptions options)
      : launcher_(std::move(launcher)), options_(std::move(options)) {}

  std::expected<void, std::string> speak(std::string_view text) override {
    // "-b 1": the input is UTF-8. No "-m": markup in a viewer's text stays text.
    std::vector<std::string> argv{options_.program, "--stdin", "-b", "1"};
    if (options_.wav) {
      argv.push_back("-w");
      argv.push_back(options_.wav->string());
    }
    SpawnOptions spawn;
    spawn.stdout_fd = STDERR_FILENO;  // our stdout may carry a protocol
    auto started = launcher_->spawn(argv, spawn);
    if (!started) return std::unexpected(start_failure(started.error()));
    std::unique_ptr<ChildProcess> child = std::move(*started);

    // The text is written on its own thread: a synthesizer that stops reading
    // must not hold us past the time limit with a full pipe.
    struct Feed {
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
    } feed;
    std::string owned(text);
    std::thread writer([&] {
      (void)child->write(owned);  // a child that ended early is judged by the wait
      child->close_stdin();
      std::lock_guard lock(feed.mutex);
      feed.done = true;
      feed.done_changed.notify_all();
    });

    const auto deadline = std::chrono::steady_clock::now() + options_.time_limit;
    bool fed;
    {
      std::unique_lock lock(feed.mutex);
      fed = feed.done_changed.wait_until(lock, deadline, [&] { return feed.done; });
    }
    std::optional<int> ended;
    if (fed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ended = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    }
    if (!ended) {
      // The writer may hold the child while blocked on the pipe; the signal
      // goes to the pid (still ours until reaped) and ends that write too.
      ::kill(child->id(), SIGKILL);
      writer.join();
      (void)child->wait();
      return std::unexpected("the synthesizer did not finish within " + seconds_text(options_.time_limit));
    }
    writer.join();
    return {};
  }

 private:
  // The launcher says "Failed to start <program>: <reason>"; the caller
  // wraps the reason in its own words.
  std::string start_failure(const std::string& error) const {
    const std::string prefix = "Failed to start " + options_.program + ": ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
    return error;
  }

  std::shared_ptr<ProcessLauncher> launcher_;
  SpeechOptions options_;
};

}  // namespace

std::shared_ptr<SpeechOutput> make_espeak_output(std::shared_ptr<ProcessLauncher> launcher, SpeechOptions options) {
  return std::make_shared<EspeakOutput>(std::move(launcher), std::move(options));
}

}  // namespace fw::platform
