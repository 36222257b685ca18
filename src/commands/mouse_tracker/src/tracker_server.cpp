// The mouse-tracker server on 127.0.0.1:9878: the cursor page and the
// position, display and settings routes.
#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "fw/platform/ports.hpp"
#include "mouse_tracker_page.hpp"
#include "net/local_server.hpp"
#include "text/strings.hpp"
#include "tracker_parts.hpp"

namespace corvane::mouse_tracker {
namespace {

// Never destroyed: the exit stops it, and a test may leave one serving.
net::ServerThread& server_thread = *new net::ServerThread;

std::vector<net::LocalRoute> routes() {
  // The page gets the port from the request being answered, so the number written into it does not
  // depend on a second look at the settings.
  auto page = [](const net::LocalRequest& req) { return mouse_tracker_page(req.port); };
  constexpr const char* html = "text/html; charset=utf-8";
  constexpr const char* type = "application/json";
  return {
      {"/mouse-tracker", html, page},
      {"/mouse-tracker/", html, page},
      {"/api/display-info", type, [](const net::LocalRequest&) { return display_info().dump(); }},
      {"/api/mouse-position", type, [](const net::LocalRequest&) { return mouse_position().dump(); }, false, false,
       {{"Cache-Control", "no-cache"}}},
      {"/api/mouse-tracker-settings", type, [](const net::LocalRequest&) { return mouse_tracker_settings_json(); }},
  };
}

}  // namespace

json display_info() {
  auto& c = cursor();
  // When the cursor cannot be read, the origin (0, 0) stands in, so the answer describes the
  // monitor nearest to that point.
  const auto at = c.cursor().value_or(fw::platform::CursorPosition{0, 0});
  auto monitors = c.monitors();
  auto m = monitors ? fw::platform::nearest_monitor(*monitors, at) : std::nullopt;
  // Reached when the monitor list is unavailable or yields no nearest monitor. The reply keeps the
  // same keys as the normal one and adds "fallback", which is absent otherwise, so a reader can
  // tell the assumed 1920x1080 from a measured size.
  if (!m)
    return {{"display_id", 0},  {"display_index", 0}, {"total_displays", 1}, {"origin_x", 0}, {"origin_y", 0},
            {"width", 1920.0}, {"height", 1080.0},   {"is_main", true},     {"fallback", true}};
  // The size comes from the edges: left 1920 and right 4480 give a width of 2560.0. The cast keeps
  // width and height floating-point in the JSON, as in the fallback.
  return {{"display_id", m->id},
          {"display_index", 0},
          {"total_displays", 1},
          {"origin_x", m->left},
          {"origin_y", m->top},
          {"width", static_cast<double>(m->right - m->left)},
          {"height", static_cast<double>(m->bottom - m->top)},
          {"is_main", m->primary}};
}

json mouse_position() {
  // The x and y below are passed on exactly as sampled. Nothing here subtracts the display's
  // origin, which travels beside them in "display".
  json display = display_info();
  const Point at = sample_cursor_position();
  return {{"display", std::move(display)}, {"x", at.x}, {"y", at.y}};
}

std::string mouse_tracker_page(std::uint16_t port) {
  return text::replace_all(std::string(kMouseTrackerPage), "{{PORT}}", std::to_string(port));
}

std::uint16_t mouse_tracker_port() { return net::local_port("mouse_tracker", kMouseTrackerPort); }

void start_mouse_tracker_server() {
  net::ServerThreadSetup setup;
  // A callable rather than a ready value: the port and the routes are worked out when the server
  // thread asks for its options, not when this function runs.
  setup.options = [] {
    // The bind-failure handler keeps its own copy of this pointer, because it can run after this
    // lambda has returned and its locals are gone.
    auto log = logger();
    return net::LocalServerOptions{
        .port = mouse_tracker_port(),
        .cut_query = false,
        .routes = routes(),
        .on_bind_failure =
            [log](std::uint16_t port, const std::string& error) {
              // Logged before the recovery, so the bind error is on record even if freeing the
              // port fails.
              log->warn("Mouse tracker port {} busy ({}), attempting recovery...", port, error);
              auto ports = fw::platform::make_system_ports();
              fw::platform::free_port(*ports, port, *log);
            },
    };
  };
  setup.on_started = [](std::uint16_t port) {
    logger()->info("🖱️ Mouse tracker server started at http://localhost:{}/mouse-tracker", port);
  };
  setup.on_gave_up = [](const std::string& error) {
    logger()->error(
        "Mouse tracker overlay unavailable: port {} is in use by another application ({}). Close it or change the port.",
        mouse_tracker_port(), error);
  };
  setup.on_ended = [] { logger()->warn("Mouse tracker server stopped"); };
  // The exit task is registered only when start() reports true. get_mouse_tracker_url() calls this
  // function each time, and without the condition every call would add another task. The lambda
  // needs no capture because server_thread has static storage.
  if (server_thread.start(std::move(setup))) background::add("the mouse tracker server", [] { server_thread.stop_and_wait(); });
}

std::uint16_t mouse_tracker_server_running_port() { return server_thread.running_port(); }
void stop_mouse_tracker_server() { server_thread.stop(); }
bool mouse_tracker_server_started() { return server_thread.started(); }

std::expected<std::string, std::string> get_mouse_tracker_url() {
  // Asking for the address is enough to bring the server up, so callers need no separate start.
  // The wait below blocks the calling thread until the bind is settled or the time runs out.
  start_mouse_tracker_server();
  // Long enough for the bind, the port recovery and the second bind.
  auto bound = server_thread.wait_bound(std::chrono::seconds(15));
  if (!bound) return std::unexpected(net::not_running_text("mouse tracker server", mouse_tracker_port(), bound.error()));
  return fmt::format("http://localhost:{}/mouse-tracker", mouse_tracker_port());
}

}  // namespace corvane::mouse_tracker
