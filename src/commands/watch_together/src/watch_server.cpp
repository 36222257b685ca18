// The watch server on 127.0.0.1:9877: the player page, its state and the
// video-ended route.
#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/watch_together/watch_together.hpp"
#include "fw/platform/ports.hpp"
#include "net/endpoints.hpp"
#include "net/local_server.hpp"
#include "text/strings.hpp"
#include "watch_page.hpp"
#include "watch_parts.hpp"

namespace corvane::watch_together {
namespace {

// Never destroyed: the exit stops it, and a test may leave one serving.
net::ServerThread& server_thread = *new net::ServerThread;

// The script address goes into a double-quoted attribute: only a plain http(s) base is used.
std::string iframe_api_address() {
  std::string base(net::endpoint(kWebEndpoint, kWebDefault));
  if (!(base.starts_with("https://") || base.starts_with("http://")) ||
      base.find_first_of("\"'<>\\ ") != std::string::npos)
    base = std::string(kWebDefault);
  while (base.ends_with('/')) base.pop_back();
  return base + "/iframe_api";
}

std::vector<net::LocalRoute> routes() {
  auto page = [](const net::LocalRequest& req) { return watch_page(req.port); };
  auto state = [](const net::LocalRequest& req) {
    auto body = watch_state_json();
    if (body) return *body;
    req.status = 500;
    return nlohmann::json{{"error", body.error()}}.dump();
  };
  auto ended = [](const net::LocalRequest&) {
    (void)skip_video();  // the page is told "ok" whatever the queue made of it
    return std::string("ok");
  };
  constexpr const char* html = "text/html; charset=utf-8";
  return {
      {"/watch", html, page},
      {"/watch/", html, page},
      {"/api/watch-state", "application/json", state},
      {"/api/video-ended", "text/plain; charset=UTF-8", ended, true, true},
  };
}

}  // namespace

std::string watch_page(std::uint16_t port) {
  return text::replace_all(text::replace_all(std::string(kWatchPage), "{{PORT}}", std::to_string(port)), "{{IFRAME_API}}",
                  iframe_api_address());
}

std::uint16_t watch_port() { return net::local_port("watch", kWatchPort); }

void start_watch_server() {
  net::ServerThreadSetup setup;
  setup.options = [] {
    auto log = logger();
    return net::LocalServerOptions{
        .port = watch_port(),
        .cut_query = false,
        .routes = routes(),
        .on_bind_failure =
            [log](std::uint16_t port, const std::string& error) {
              log->warn("Watch server port {} busy ({}), attempting recovery...", port, error);
              auto ports = fw::platform::make_system_ports();
              fw::platform::free_port(*ports, port, *log);
            },
    };
  };
  setup.on_started = [](std::uint16_t port) {
    logger()->info("📺 Watch server started at http://localhost:{}/watch", port);
  };
  setup.on_gave_up = [](const std::string& error) {
    logger()->error(
        "Watch Together unavailable: port {} is in use by another application ({}). Close it or change the port.",
        watch_port(), error);
  };
  setup.on_ended = [] { logger()->warn("Watch server stopped"); };
  if (server_thread.start(std::move(setup))) background::add("the watch server", [] { server_thread.stop_and_wait(); });
}

bool watch_server_started() { return server_thread.started(); }
std::uint16_t watch_server_running_port() { return server_thread.running_port(); }
void stop_watch_server() { server_thread.stop(); }

std::expected<std::string, std::string> get_watch_overlay_url() {
  start_watch_server();
  // Long enough for the bind, the port recovery and the second bind.
  auto bound = server_thread.wait_bound(std::chrono::seconds(15));
  if (!bound) return std::unexpected(net::not_running_text("watch server", watch_port(), bound.error()));
  return fmt::format("http://localhost:{}/watch", watch_port());
}

}  // namespace corvane::watch_together
