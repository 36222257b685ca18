#pragma once
// Starting the process's overlay server on a free port and reading its log.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "commands/overlay_server/overlay_server.hpp"
#include "net/local_server.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {

// The overlay server's log lines from the moment it is made.
class OverlayLog {
 public:
  OverlayLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%v");
    auto logger = log::module("overlay_server");
    log::add_sink(*logger, sink_);
    logger->set_level(spdlog::level::trace);
  }
  ~OverlayLog() {
    log::remove_sink(*log::module("overlay_server"), sink_);
  }
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && l.back() == '\n') l.pop_back();
    return out;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Starts the server on any free port; its port (0 when it did not start).
inline std::uint16_t start_on_free_port() {
  net::set_local_port(overlay_server::kPortSetting, 0);
  overlay_server::start_overlay_server();
  std::uint16_t port = 0;
  eventually([&] { return (port = overlay_server::running_port()) != 0; });
  return port;
}

// Ends the running server and waits until its thread has cleared the flag.
inline bool stop_and_wait() {
  overlay_server::stop_running_server();
  return eventually([] { return !overlay_server::overlay_server_started(); });
}

}  // namespace corvane::testing
