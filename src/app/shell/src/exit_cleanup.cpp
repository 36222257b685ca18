#include "app/exit_cleanup.hpp"

#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/log.hpp"
#include "app/neighbours.hpp"

namespace corvane::shell {

namespace asio = boost::asio;

asio::awaitable<void> release_resources_on_exit() {
  auto& n = neighbours::get();
  auto whisper = log::module("whisper");
  whisper->info("[Whisper] 🧹 Cleaning up GPU resources on app shutdown...");
  n.clear_speech_flags();
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await pause.async_wait(asio::use_awaitable);
  if (co_await n.release_main_model()) whisper->info("[Whisper] ✅ Main Whisper model dropped (Metal GPU released)");
  if (co_await n.release_subtitle_model()) whisper->info("[Whisper] ✅ Subtitle model dropped (Metal GPU released)");
  co_await n.clear_audio_buffer();
  whisper->info("[Whisper] 🧹 GPU resource cleanup complete");
  if (co_await n.release_obs_connection())
    log::module("obs")->info("[OBS] ✅ WebSocket connection closed on shutdown");
}

void run_exit_cleanup(std::chrono::milliseconds limit) {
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
  if (io) {
    if (finished.wait_for(limit) == std::future_status::ready) {
      worker.join();
    } else {
      log->warn("⚠️ Resource cleanup did not finish within {} ms, exiting without it", limit.count());
      worker.detach();
    }
  }
  log->info("✅ Resource cleanup complete, app exiting cleanly");
}

void on_run_event(fw::RunEvent event) {
  switch (event) {
    case fw::RunEvent::ExitRequested:
      log::shell()->info("🛑 App exit requested — starting resource cleanup...");
      break;
    case fw::RunEvent::Exit:
      run_exit_cleanup();
      break;
    default:
      break;
  }
}

void on_run_event(fw::App&, fw::RunEvent event) { on_run_event(event); }

}  // namespace corvane::shell
