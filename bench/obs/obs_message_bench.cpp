// One OBS answer the way a command's caller gets it, without OBS: read as the
// connection's reader reads it, given up into the ordered reply, then the
// reply freed; per step the mean time (microseconds) and the allocations.
//
//   obs_message_bench [answer.json] [--rounds 20000]
//
// The answer by default is OBS 29.0.2's GetVersion (3.4 KB, 141 request names).
// Time it on the measurement cores; the allocations are exact anywhere.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "commands/obs/obs_message.hpp"
#include "records/codec.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

// Counted: the cost of an answer's way is mostly its allocations. (g++ takes
// the free of what this new's malloc gave for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  std::string path = CORVANE_OBS_ANSWER;
  long rounds = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atol(argv[++i]);
    else path = a;
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || rounds < 1) {
    std::fprintf(stderr, "usage: obs_message_bench [answer.json] [--rounds N]  (%s unreadable?)\n", path.c_str());
    return 2;
  }
  const std::string answer = text.str();
  using Clock = std::chrono::steady_clock;
  const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  double parse_us = 0, convert_us = 0, free_us = 0;
  long parse_allocations = 0, convert_allocations = 0;
  for (long i = 0; i < rounds; ++i) {
    const long a0 = g_allocations.load();
    const auto t0 = Clock::now();
    auto message = corvane::obs::read_obs_message(answer);
    const auto t1 = Clock::now();
    const long a1 = g_allocations.load();
    if (!message) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), message.error().c_str());
      return 1;
    }
    auto reply = corvane::records::write_ordered(std::move(message->d));
    const auto t2 = Clock::now();
    convert_allocations += g_allocations.load() - a1;
    message = std::unexpected(std::string());
    const auto t3 = Clock::now();
    { auto gone = std::move(reply); }
    free_us += us(Clock::now() - t3);
    parse_allocations += a1 - a0;
    parse_us += us(t1 - t0);
    convert_us += us(t2 - t1);
  }
  const double n = static_cast<double>(rounds);
  std::printf(
      "{\"bytes\":%zu,\"parse_us\":%.2f,\"parse_allocations\":%.1f,\"convert_us\":%.2f,\"convert_allocations\":%.1f,"
      "\"free_us\":%.2f}\n",
      answer.size(), parse_us / n, parse_allocations / n, convert_us / n, convert_allocations / n, free_us / n);
}
