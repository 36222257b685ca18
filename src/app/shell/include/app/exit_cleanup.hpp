#pragma once
// The run callback: logs the exit request and, on exit, releases the speech
// models, the audio buffer and the OBS connection on a runtime of its own.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "fw/app.hpp"

namespace corvane::shell {

boost::asio::awaitable<void> release_resources_on_exit();

// The exit steps. The clean-up may wait on locks other tasks hold; it is cut
// off after `limit` so that it can never hang the exit.
void run_exit_cleanup(std::chrono::milliseconds limit = std::chrono::seconds(5));

void on_run_event(fw::App& app, fw::RunEvent event);
void on_run_event(fw::RunEvent event);

}  // namespace corvane::shell
