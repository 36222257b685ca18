// Sequential OBS requests through the dispatcher, the way the window's invokes
// reach them: decode, call, the request to OBS and its response, encode.
//
//   obs_path_bench --port N [--password PW] [--count 2000] [--warmup 200]
//
// Prints one JSON object: per request kind, every round trip in microseconds,
// and under "hops" the trace of one round trip per request kind (the median of 21
// traced ones): each place it passed, its thread and the time since the last.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/obs/obs_connection.hpp"
#include "dispatch/dispatcher.hpp"
#include "fw/hop_trace.hpp"
#include "state/app_state.hpp"

namespace corvane::commands {
void bind_obs(dispatch::Bindings&);
}

using namespace corvane;
using nlohmann::json;

namespace {

// A raw request through the same binding DSL as every command.
boost::asio::awaitable<std::expected<json, std::string>> bench_obs_request(std::string request_type) {
  auto op = obs::obs_request(request_type);
  co_return co_await std::move(op);
}

// The reply as the dispatcher hands it over, unconverted, as a page's caller
// gets a parsed value.
struct Reply {
  bool ok = false;
  fw::ReplyJson value;
};

Reply call(const dispatch::Dispatcher& d, const std::string& name, json args) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  auto invoke = fw::make_invoke(nullptr, {}, name, std::move(args),
                                [&promise](bool ok, fw::ReplyJson v) { promise.set_value({ok, std::move(v)}); });
  if (!d(std::move(invoke))) return {false, "not bound"};
  return future.get();
}

std::vector<double> run(const dispatch::Dispatcher& d, const std::string& name, const json& args, int warmup,
                        int count) {
  std::vector<double> out;
  out.reserve(count);
  for (int i = 0; i < warmup + count; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = call(d, name, args);
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.value.dump().c_str());
      std::exit(1);
    }
    if (i >= warmup) out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return out;
}

// The marks of one call, ending with the caller's wake-up. The reply is freed
// after the last mark, as the timed loop frees it after its clock: a large
// answer's teardown is no part of the wake-up.
std::vector<fw::hops::Mark> traced(const dispatch::Dispatcher& d, const std::string& name, const json& args) {
  fw::hops::start();
  fw::hops::mark("caller");
  const Reply reply = call(d, name, args);
  fw::hops::mark("caller woken");
  return fw::hops::stop();
}

json hop_trace(const dispatch::Dispatcher& d, const std::string& name, const json& args) {
  std::vector<std::vector<fw::hops::Mark>> runs;
  for (int i = 0; i < 21; ++i) runs.push_back(traced(d, name, args));
  const auto total = [](const std::vector<fw::hops::Mark>& m) { return m.back().at - m.front().at; };
  std::sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) { return total(a) < total(b); });
  return fw::hops::as_json(runs[runs.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, count = 2000, warmup = 200;
  json password = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--port") port = std::atoi(argv[i + 1]);
    else if (a == "--password") password = argv[i + 1];
    else if (a == "--count") count = std::atoi(argv[i + 1]);
    else if (a == "--warmup") warmup = std::atoi(argv[i + 1]);
  }
  if (port <= 0) {
    std::fprintf(stderr, "usage: obs_path_bench --port N [--password PW] [--count 2000] [--warmup 200]\n");
    return 2;
  }
  // The saved OBS settings go to a throw-away home.
  char pattern[] = "/tmp/corvane-obs-bench-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_obs(*b);
  b->async_on(obs::start_on_connection_thread, "bench_obs_request", bench_obs_request,
              dispatch::arg<std::string>("requestType"));
  auto states = std::make_shared<fw::StateRegistry>();
  states->manage<AppState>(AppState::create());
  dispatch::Dispatcher d(b, [states](const fw::Invoke&) { return states.get(); });

  auto connected = call(d, "connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", port}, {"password", password}}}});
  if (!connected.ok) {
    std::fprintf(stderr, "connect_obs failed: %s\n", connected.value.dump().c_str());
    return 1;
  }
  json out;
  out["GetVersion"] = run(d, "bench_obs_request", {{"requestType", "GetVersion"}}, warmup, count);
  out["GetSceneList"] = run(d, "get_scenes", json::object(), warmup, count);
  out["get_obs_status"] = run(d, "get_obs_status", json::object(), warmup, count);
  out["hops"]["GetVersion"] = hop_trace(d, "bench_obs_request", {{"requestType", "GetVersion"}});
  out["hops"]["get_scenes"] = hop_trace(d, "get_scenes", json::object());
  out["hops"]["get_obs_status"] = hop_trace(d, "get_obs_status", json::object());
  call(d, "disconnect_obs", json::object());
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::puts(out.dump().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
