// mouse_tracker_bench: tracking loop steps per second against the fake OBS
// with the real 16 ms pause (what a step adds on top of it), and answers of
// /api/mouse-position per second with two idle keep-alive connections open.
// A step's own cost is printed apart: the cursor query, the transform request
// until its answer, and what the pause took beyond its 16 ms.
// Prints one JSON object.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "commands/obs/obs_connection.hpp"
#include "fakes/obs_server.hpp"
#include "fw/platform/fake_known_folders.hpp"
#include "fw/runtime.hpp"
#include "http_client.hpp"
#include "net/local_server.hpp"
#include "storage/folders.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a coroutine on the runtime and blocks this thread for its result. Call it from outside the
// runtime: a runtime thread waiting here could be the one the task needs.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

// Counts over the fake's whole request log, so a single result means little; main takes the
// difference of two.
std::size_t sets(const fakes::ObsServer& obs) {
  std::size_t n = 0;
  for (const auto& t : obs.request_types()) n += t == "SetSceneItemTransform";
  return n;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/corvane-mouse-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  // Done before the first OBS or tracker call, so that stores resolve their paths inside the
  // temporary root.
  storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(root / "home", root / "data", root / "config"));
  auto cursor = std::make_shared<fw::platform::FakeCursor>();
  // One monitor at the origin, of the same 1920 by 1080 size that is passed to the tracker below.
  cursor->screens = std::vector<fw::platform::Monitor>{{1, 0, 0, 1920, 1080, true}};
  mouse_tracker::set_cursor(cursor);

  fakes::ObsServer obs;
  // The canned answer has to be in place before tracking starts and asks for it.
  obs.reply("GetSceneItemTransform", fakes::ObsReply::ok({{"sceneItemTransform", {{"width", 1920.0}}}}));
  auto c = run(obs::obs_open_connection("127.0.0.1", obs.port(), std::nullopt));
  if (!c) {
    std::fprintf(stderr, "mouse_tracker_bench: %s\n", c.error().c_str());
    return 1;
  }
  (*c)->start_reader([] {});
  run(obs::obs_install_connection(*c));

  const auto measured = 3s;
  (void)run(mouse_tracker::start_mouse_tracking("Scene", 1, 1920, 1080));
  // Leaves the start-up out: what was sent until now is in the first snapshot and is subtracted.
  std::this_thread::sleep_for(200ms);
  const auto before = sets(obs);
  const auto costs_before = mouse_tracker::tracker_step_costs();
  const auto began = Clock::now();
  std::this_thread::sleep_for(measured);
  const auto steps = sets(obs) - before;
  const auto costs_after = mouse_tracker::tracker_step_costs();
  // The time that really passed, not the nominal 3 s, since the sleep may overrun.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  (void)run(mouse_tracker::stop_mouse_tracking());
  // With 180 steps in 3.0 s this is 16.67 ms, which is printed as 0.67 ms over the pause. No steps
  // gives 0 and not a division by zero.
  const double per_step_ms = steps ? seconds * 1000 / static_cast<double>(steps) : 0;
  const double counted = static_cast<double>(costs_after.steps - costs_before.steps);
  // Takes a pointer to one of the cost sums and returns its growth per step between the two
  // snapshots, in microseconds. It divides by the tracker's own step count, not by the requests
  // the fake saw.
  auto per_step_us = [&](auto member) {
    const auto sum = costs_after.*member - costs_before.*member;
    return counted > 0 ? std::chrono::duration<double, std::micro>(sum).count() / counted : 0.0;
  };
  using Costs = mouse_tracker::TrackerStepCosts;
  const double pause_us = per_step_us(&Costs::pause);
  const double whole_us = per_step_us(&Costs::whole);
  const double cursor_us = per_step_us(&Costs::cursor);
  const double request_us = per_step_us(&Costs::request);

  // The system's cursor, where a display is there (make bench gives one):
  // the loop above samples a fake one.
  double x11_cursor_us = -1;
  if (std::getenv("DISPLAY")) {
    mouse_tracker::set_cursor(fw::platform::make_system_cursor());
    // A display variable alone does not prove a usable display, so one query must give a position
    // before 2000 are timed.
    if (mouse_tracker::cursor().cursor()) {
      constexpr int samples = 2000;
      const auto t = Clock::now();
      for (int i = 0; i < samples; ++i) (void)mouse_tracker::sample_cursor_position();
      x11_cursor_us = std::chrono::duration<double, std::micro>(Clock::now() - t).count() / samples;
    }
    // Puts the fake back, so the HTTP part does not depend on a display.
    mouse_tracker::set_cursor(cursor);
  }

  // Port 0 lets the system pick a free one. It must be set before the URL is asked for; the loop
  // below then polls until the real port is known.
  net::set_local_port("mouse_tracker", 0);
  (void)mouse_tracker::get_mouse_tracker_url();
  std::uint16_t port = 0;
  while ((port = mouse_tracker::mouse_tracker_server_running_port()) == 0) std::this_thread::sleep_for(1ms);
  corvane::testing::Connection idle1(port), idle2(port), client(port);
  // Each idle connection gets one full answer first, so the server has accepted it and is holding
  // it open during the measurement.
  for (auto* idle : {&idle1, &idle2}) {
    idle->send(corvane::testing::request_text("GET", "/api/mouse-position", port, {}, true));
    idle->read_response();
  }
  const auto request = corvane::testing::request_text("GET", "/api/mouse-position", port, {}, true);
  std::size_t answers = 0;
  const auto http_began = Clock::now();
  // The clock is read between requests, so the last answer can end past the 3 s; the rate divides
  // by the time measured afterwards. A failed send or read ends the loop early.
  while (Clock::now() - http_began < measured) {
    if (!client.send(request) || !client.read_response()) break;
    ++answers;
  }
  const double http_seconds = std::chrono::duration<double>(Clock::now() - http_began).count();
  mouse_tracker::stop_mouse_tracker_server();

  // The rest is what the named parts leave over: a whole step of 16700 us with cursor 2, request
  // 400 and pause 16080 leaves 218, and the pause overrun is 80.
  nlohmann::json out = {
      {"loop_steps_per_second", static_cast<double>(steps) / seconds},
      {"loop_ms_per_step", per_step_ms},
      {"loop_ms_over_pause", per_step_ms - 16.0},
      {"step_cursor_us", cursor_us},
      {"step_request_us", request_us},
      {"step_pause_overrun_us", pause_us - 16000.0},
      {"step_rest_us", whole_us - cursor_us - request_us - pause_us},
      {"x11_cursor_query_us", x11_cursor_us >= 0 ? nlohmann::json(x11_cursor_us) : nlohmann::json()},
      {"position_answers_per_second", static_cast<double>(answers) / http_seconds},
      {"idle_keep_alive_connections", 2},
  };
  std::printf("%s\n", out.dump(2).c_str());
  // The overrides are reset only after tracking and server have been stopped, and the folder is
  // removed last.
  mouse_tracker::set_cursor(nullptr);
  storage::set_known_folders(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
