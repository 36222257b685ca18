/*
 * Serves the overlay pages and their JSON state from one server thread. start_overlay_server hands
 * that thread a setup whose callbacks supply the options and routes, try to free a taken port, and
 * log what happened. Page routes return built-in text with the port filled in where needed; state
 * routes call a builder anew for each request. The port and cursor layers are shared behind one
 * mutex and created on first use unless one was set before.
 */
#include "commands/overlay_server/overlay_server.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/background.hpp"
#include "log/log.hpp"
#include "commands/overlay_server/sources.hpp"
#include "commands/overlay_server/state_documents.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "net/local_server.hpp"
#include "overlay_pages.hpp"
#include "server_parts.hpp"
#include "text/strings.hpp"

namespace corvane::overlay_server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";

std::shared_ptr<spdlog::logger> logger() { return log::module("overlay_server"); }

// Never destroyed: the exit stops it, and a test may leave one serving.
net::ServerThread& server_thread = *new net::ServerThread;

// Guards both layer pointers below, which may be set and first used from different threads.
std::mutex platform_mutex;
std::shared_ptr<fw::platform::Ports> ports_layer;
std::shared_ptr<fw::platform::Cursor> cursor_layer;

std::string fill(std::string_view page, std::string_view placeholder, std::string_view value) {
  return text::replace_all(std::string(page), placeholder, value);
}

std::string with_port(std::string_view page, std::uint16_t port) { return fill(page, "{{PORT}}", std::to_string(port)); }

// Builds the whole table for one server start. The handlers keep no reference to the local vector;
// page and json use it only while the table is being filled.
std::vector<net::LocalRoute> routes() {
  std::vector<net::LocalRoute> r;
  auto page = [&r](std::string path, std::string_view text, bool templated) {
    // The handler holds a view and copies the text per request, so the page text must live as long
    // as the server. Templated pages get the port of the request being answered, not the
    // configured one.
    auto body = [text, templated](const net::LocalRequest& req) {
      return templated ? with_port(text, req.port) : std::string(text);
    };
    // Registered with and without the trailing slash, so /chat and /chat/ give the same page. The
    // path is used twice and must not be moved in the first entry.
    r.push_back({path, kHtml, body});
    r.push_back({path + "/", kHtml, body});
  };
  page("/overlay", pages::kOverlay, true);
  page("/chess", pages::kChess, false);
  page("/chat", pages::kChat, true);
  page("/notifications", pages::kNotifications, false);
  page("/music", pages::kMusic, false);
  page("/tts", pages::kTts, true);
  page("/timers", pages::kTimers, true);
  page("/timeline", pages::kTimeline, true);
  page("/dictation", pages::kDictation, false);
  page("/tasks", pages::kTasks, true);
  auto subtitles = [](const net::LocalRequest& req) {
    // The port first, so that nothing in the style is ever taken for an insertion point.
    return fill(with_port(pages::kSubtitles, req.port), "{{STYLE}}",
                escape_for_script_string(style_from_target(req.target)));
  };
  r.push_back({"/subtitles", kHtml, subtitles});
  r.push_back({"/subtitles/", kHtml, subtitles});

  // The builder is a plain function pointer, so a lambda passed here cannot capture anything. The
  // guarded flag is set for the three routes that change something when called: taking the
  // notifications, hiding their window and skipping a song. A new route with a side effect belongs
  // with them.
  auto json = [&r](std::string path, std::string (*build)(), bool guarded = false) {
    r.push_back({std::move(path), kJson, [build](const net::LocalRequest&) { return build(); }, guarded});
  };
  json("/api/state", wordle_overlay_state_json);
  json("/chess/state", chess_overlay_state_json);
  json("/chat/state", chat_overlay_state_json);
  json("/notifications/state", notifications_state_json, true);  // hands each notification out once
  json("/notifications/cursor", cursor_state_json);
  json("/music/state", music_overlay_state_json);
  json("/tts/state", tts_overlay_state_json);
  json("/timers/state", timers_state_json);
  json("/timeline/state", timeline_state_json);
  json("/subtitles/state", subtitle_state_json);
  json("/tasks/state", task_overlay_state_json);
  json("/notifications/dismissed", [] {
    sources().hide_chat_notifications_window();
    return std::string(R"({"ok":true})");
  }, true);
  json("/music/skip", [] {
    sources().skip_song();
    return std::string(R"({"ok":true})");
  }, true);
  return r;
}

void announce(std::uint16_t port) {
  auto log = logger();
  log->info("🌐 Overlay server started at http://localhost:{}/overlay", port);
  log->info("🔊 TTS overlay available at http://localhost:{}/tts", port);
  log->info("📋 Task List overlay available at http://localhost:{}/tasks", port);
  log->info("💬 Chat overlay available at http://localhost:{}/chat", port);
  log->info("⏱️ Timers overlay available at http://localhost:{}/timers", port);
  log->info("📊 Timeline overlay available at http://localhost:{}/timeline", port);
  log->info("♟️ Chess overlay available at http://localhost:{}/chess", port);
  log->info("🎵 Music overlay available at http://localhost:{}/music", port);
}

}  // namespace

// The lock covers only the creation and lookup. The reference is used after it is released, so a
// layer should be replaced only while nothing still uses the old one.
fw::platform::Cursor& cursor() {
  std::lock_guard lock(platform_mutex);
  if (!cursor_layer) cursor_layer = fw::platform::make_system_cursor();
  return *cursor_layer;
}

fw::platform::Ports& ports() {
  std::lock_guard lock(platform_mutex);
  if (!ports_layer) ports_layer = fw::platform::make_system_ports();
  return *ports_layer;
}

// Setting null drops the current layer, and the next call of ports() creates the system one again.
void set_ports(std::shared_ptr<fw::platform::Ports> p) {
  std::lock_guard lock(platform_mutex);
  ports_layer = std::move(p);
}

void set_cursor(std::shared_ptr<fw::platform::Cursor> c) {
  std::lock_guard lock(platform_mutex);
  cursor_layer = std::move(c);
}

// For example, /subtitles?style=neon&x=1 gives neon. An address with "style=" but nothing after it
// gives an empty name, not "default".
std::string style_from_target(std::string_view target) {
  constexpr std::string_view key = "style=";
  auto at = target.find(key);
  if (at == std::string_view::npos) return "default";
  auto rest = target.substr(at + key.size());
  // When a search finds nothing it yields npos, the largest value, so the minimum picks whichever
  // end comes first, and with neither present the rest is taken whole.
  return std::string(rest.substr(0, std::min(rest.find('&'), rest.find(key))));
}

std::string escape_for_script_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Escaping the angle brackets keeps a closing script tag inside the value from ending the
      // page's script block.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += c;
    }
  }
  return out;
}

std::uint16_t overlay_port() { return net::local_port(kPortSetting, kDefaultOverlayPort); }

void start_overlay_server() {
  net::ServerThreadSetup setup;
  // The port setting and the routes are read when this is called, not when the program loads.
  setup.options = [] {
    auto log = logger();
    return net::LocalServerOptions{
        .port = overlay_port(),
        .cut_query = true,
        .routes = routes(),
        .on_bind_failure =
            [log](std::uint16_t port, const std::string& error) {
              log->error("Failed to start overlay server: {}", error);
              log->info("Attempting to free port {}...", port);
              fw::platform::free_port(ports(), port, *log);
            },
    };
  };
  setup.on_started = announce;
  setup.on_gave_up = [](const std::string& error) {
    logger()->error("Failed to start overlay server after retry: {}", error);
  };
  // A server whose loop ended may be started again.
  setup.on_ended = [] { logger()->warn("Overlay server stopped"); };
  // A refused start means a server is already running or starting. Returning here also keeps a
  // second exit step from being registered for it.
  if (!server_thread.start(std::move(setup))) {
    logger()->info("Overlay server already running in this process");
    return;
  }
  // Added only after a successful start, so that the exit stops the thread and waits for it.
  background::add("the overlay server", [] { server_thread.stop_and_wait(); });
}

// Can be called repeatedly: with a server already there the start is refused, and the wait then
// reports on that one. It blocks the calling thread for up to 15 seconds.
std::expected<void, std::string> overlay_server_ready() {
  start_overlay_server();
  // Long enough for the bind, the port recovery and the second bind.
  auto bound = server_thread.wait_bound(std::chrono::seconds(15));
  if (!bound) return std::unexpected(net::not_running_text("overlay server", overlay_port(), bound.error()));
  return {};
}

std::uint16_t running_port() { return server_thread.running_port(); }

bool overlay_server_started() { return server_thread.started(); }

// Uses stop, not the stop_and_wait of the exit step, so a caller must not count on the thread
// being gone when this returns.
void stop_running_server() { server_thread.stop(); }

}  // namespace corvane::overlay_server
