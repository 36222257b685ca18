#pragma once
// The overlay server: OBS pages and their JSON state on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace fw::platform {
class Ports;
class Cursor;
}  // namespace fw::platform

namespace corvane::overlay_server {

inline constexpr std::uint16_t kDefaultOverlayPort = 9876;
inline constexpr const char* kPortSetting = "overlay";

// The configured port (net::local_port "overlay"; 9876 unless set).
std::uint16_t overlay_port();

// Starts the server thread unless one is running or starting: it binds (one
// retry after freeing the port), then serves until stopped (at the latest by the exit).
void start_overlay_server();

// Starts the server unless it runs, and waits until it has taken its port:
// why not (naming the port) when it could not. For the commands that hand
// out the overlay addresses, which must not hand out a page another program serves.
std::expected<void, std::string> overlay_server_ready();

// The platform pieces the server uses; tests put fakes in.
void set_ports(std::shared_ptr<fw::platform::Ports> ports);
void set_cursor(std::shared_ptr<fw::platform::Cursor> cursor);

// For tests and tools: the port the running server listens on (0 while
// none), and ending its request loop (the thread then ends too).
std::uint16_t running_port();
void stop_running_server();
// Whether a server thread is running or starting (the started flag).
bool overlay_server_started();

}  // namespace corvane::overlay_server
