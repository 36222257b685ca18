#include "app/exit_cleanup.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/background.hpp"
#include "app/late_hooks.hpp"
#include "dispatch/commands_thread.hpp"
#include "fw/platform/child_process.hpp"
#include "fw/platform/this_process.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "net/local_server.hpp"
#include "storage/writer.hpp"

namespace corvane::shell {

namespace asio = boost::asio;

namespace {
// What the clean-up is waiting for, named in the log when it is cut off.
std::atomic<const char*> cleanup_step{""};

// The clean-up's step under way: timed, and named if the clean-up is cut off.
class Steps {
 public:
  void next(const char* name) {
    current_.reset();
    cleanup_step = name;
    current_.emplace(name);
  }
  void done() {
    current_.reset();
    cleanup_step = "";
  }

 private:
  std::optional<background::ExitStep> current_;
};
}  // namespace

asio::awaitable<void> release_resources_on_exit() {
  auto& n = late_hooks::get();
  Steps steps;
  // Its save sees every timeline command sent before the exit.
  steps.next("the commands still queued");
  dispatch::drain_commands(std::chrono::hours(1));
  steps.next("saving the timeline");
  n.save_timeline();
  auto whisper = log::module("whisper");
  whisper->info("[Whisper] 🧹 Cleaning up GPU resources on app shutdown...");
  n.clear_speech_flags();
  steps.next("the pause after clearing the speech flags");
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await pause.async_wait(asio::use_awaitable);
  steps.next("the main Whisper model's lock");
  if (co_await n.release_main_model()) whisper->info("[Whisper] ✅ Main Whisper model dropped (Metal GPU released)");
  steps.next("the subtitle model's lock");
  if (co_await n.release_subtitle_model()) whisper->info("[Whisper] ✅ Subtitle model dropped (Metal GPU released)");
  steps.next("the audio buffer's lock");
  co_await n.clear_audio_buffer();
  whisper->info("[Whisper] 🧹 GPU resource cleanup complete");
  steps.next("the OBS connection's lock");
  if (co_await n.release_obs_connection())
    log::module("obs")->info("[OBS] ✅ WebSocket connection closed on shutdown");
  steps.done();
}


std::optional<std::string> run_exit_cleanup(std::chrono::milliseconds limit) {
  auto log = log::shell();
  log->info("🛑 App exiting — cleaning up GPU and network resources...");
  // Owned jointly so a clean-up cut off by the limit can still finish safely.
  std::shared_ptr<asio::io_context> io;
  std::thread worker;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  try {
    io = std::make_shared<asio::io_context>(1);
    asio::co_spawn(*io, release_resources_on_exit(), [done](std::exception_ptr) { done->set_value(); });
    worker = std::thread([io] { io->run(); });
  } catch (const std::exception&) {
    log->warn("⚠️ Could not create cleanup runtime, GPU resources may leak");
    io.reset();
  }
  std::optional<std::string> unfinished;
  if (io) {
    if (finished.wait_for(limit) == std::future_status::ready) {
      worker.join();
    } else {
      // The worker still runs: the process must end before anything it touches is destroyed.
      unfinished = cleanup_step.load();
      log->warn("⚠️ Resource cleanup did not finish within {} ms (waiting for {}), exiting without it",
                limit.count(), *unfinished);
      worker.detach();
    }
  }
  log->info("✅ Resource cleanup complete, app exiting cleanly");
  return unfinished;
}

std::vector<std::string> wait_for_writes_at_exit(std::chrono::steady_clock::time_point deadline) {
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto left = storage::drain_writes(std::max(left_ms, std::chrono::milliseconds(0)));
  if (!left.empty()) log::shell()->error("❌ Not written before the exit: {}", fmt::join(left, ", "));
  return left;
}

std::vector<std::string> wait_for_queued_writes(std::chrono::milliseconds limit) {
  return wait_for_writes_at_exit(std::chrono::steady_clock::now() + limit);
}

std::vector<std::string> end_child_processes(std::chrono::milliseconds limit) {
  background::ExitStep step(background::kEndingChildren);
  const auto live = fw::platform::live_children();
  const auto left = fw::platform::end_live_children(limit);
  auto names = [](const std::vector<fw::platform::LiveChild>& children) {
    std::vector<std::string> out;
    for (const auto& c : children) out.push_back(fmt::format("{} (PID {})", c.program, c.id));
    return out;
  };
  if (!live.empty()) log::tell(log::shell(), "🛑 Ended at exit: {}", fmt::join(names(live), ", "));
  if (!left.empty())
    log::shell()->error("❌ Still running after the exit ended them: {}", fmt::join(names(left), ", "));
  return names(left);
}

bool exit_steps() {
  const auto start = std::chrono::steady_clock::now();
  // The runtime that answers termination signals stops during the exit, and its
  // handler would then catch them for nobody. For the whole exit, as while the
  // runtime ran: a first one asks for the exit already under way, the next ends
  // the process at once. A signal already answered left the default in place.
  fw::platform::take_one_more_termination_signal();
  // In the order of background::exit_plan(), whatever started when. First
  // every intake closed: no chat line, command, event or request is taken,
  // and nothing starts a task, a request or a child.
  net::refuse_local_requests();  // the overlay's and the other loopback servers' pages
  http::refuse_requests();       // nothing asks outside from here on
  bool orderly = background::run_exit_phase(background::ExitPhase::close_intake, kStopBound).empty();
  // Then the outside work under way: the requests and the children. Whatever
  // waits for one (a song lookup, a text being spoken) goes on at once, sees
  // the exit and drops its work; no thread of the runtime stays held.
  if (const auto ended = http::end_requests(); !ended.empty()) {
    std::map<std::string, std::size_t> by_host;
    for (const auto& host : ended) ++by_host[host];
    std::vector<std::string> named;
    for (const auto& [host, n] : by_host)
      named.push_back(n == 1 ? fmt::format("the request to {}", log::outside(host))
                                : fmt::format("{} requests to {}", n, log::outside(host)));
    log::tell(log::shell(), "🛑 Ended at exit: {}", fmt::join(named, ", "));
  }
  if (!end_child_processes(kChildrenBound).empty()) orderly = false;
  // Then what was taken and waits, dropped and said.
  if (!background::run_exit_phase(background::ExitPhase::drop_waiting, kStopBound).empty()) orderly = false;
  if (run_exit_cleanup(kCleanupBound).has_value()) orderly = false;
  if (!background::stop_all(kStopBound).empty()) orderly = false;
  // Last: the stops above still write (the speech statistics, the switch
  // history). The writer has been writing all along; this waits for the rest.
  wait_for_writes_at_exit(start + kChildrenBound + kCleanupBound + kStopBound);
  // The signal rule stays to the process's end: the teardown and the last
  // wait for the writer are the exit under way too.
  log::shell()->info("⏱️ Exit steps done in {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return orderly;
}

void end_process_now(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  fw::platform::end_this_process_now(code);
}

int end_after_run(int code) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return code;
#else
  end_process_now(code);
#endif
}

namespace {
// A step did not finish, so a thread may still touch what the teardown would
// destroy: the process ends now, with none. Its line still closes the log, so
// an exit's time splits the same way on every road.
[[noreturn]] void end_without_teardown(int code) {
  log::shell()->info("⏱️ Teardown after the exit steps done in 0 ms");
  end_process_now(code);
}
}  // namespace

void on_run_event(fw::RunEvent event) {
  switch (event) {
    case fw::RunEvent::ExitRequested:
      log::shell()->info("🛑 App exit requested — starting resource cleanup...");
      break;
    case fw::RunEvent::Exit:
      if (!exit_steps()) end_without_teardown(0);
      break;
    default:
      break;
  }
}

void on_run_event(fw::App& app, fw::RunEvent event) {
  if (event != fw::RunEvent::Exit) return on_run_event(event);
  // Once: an orderly exit must not fall through to the other overload's exit steps.
  if (!exit_steps()) end_without_teardown(app.exit_code());
}

}  // namespace corvane::shell
