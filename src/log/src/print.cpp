#include "log/print.hpp"

#include <fmt/format.h>

#include <mutex>

#include "log/log.hpp"

namespace corvane::log {
namespace {
// Held across each write: once set_progress_stream returns, no task is still
// writing to the stream before (a test closes its capture file right after).
std::mutex g_progress_mutex;
std::FILE* g_progress = stdout;
}  // namespace

void set_progress_stream(std::FILE* stream) {
  std::lock_guard lock(g_progress_mutex);
  g_progress = stream;
}

void print_progress(std::string_view line) {
  std::lock_guard lock(g_progress_mutex);
  if (g_progress) {
    fmt::print(g_progress, "{}\n", escaped_line(line));  // as the log's sinks are handed
    std::fflush(g_progress);
  }
}

}  // namespace corvane::log
