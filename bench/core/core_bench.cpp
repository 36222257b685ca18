// The dispatcher (decode arguments, call, encode the reply) and the record
// codec, each case beside an anchor that does the same work without the
// machinery measured: the operation called by hand, a bare hop to the runtime,
// nlohmann's own parse and dump. Names: "<figure>/corvane" and "<figure>/anchor".
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "commands/automations/records.hpp"
#include "commands/lib.hpp"
#include "commands/settings/app_settings.hpp"
#include "commands/tts/records.hpp"
#include "dispatch/dispatcher.hpp"
#include "fw/runtime.hpp"
#include "state/app_state.hpp"
#include "storage/files.hpp"

namespace {

using namespace corvane;
using nlohmann::json;

// A throw-away home for every file the cases write, set before anything reads HOME.
const std::filesystem::path& bench_home() {
  // Made on the first call, so that call has to come before any code that looks up a home folder;
  // later calls return the same path.
  static const auto dir = [] {
    char pattern[] = "/tmp/corvane-core-bench-XXXXXX";
    std::filesystem::path d = ::mkdtemp(pattern);
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d / ".config").c_str(), 1);
    return d;
  }();
  return dir;
}
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(bench_home(), ec);
  }
} cleanup;

// Built on first use and held through a plain pointer that is not deleted, so no destructor of it
// runs at exit while runtime threads may still be alive.
const dispatch::Dispatcher& dispatcher() {
  static const auto* d = [] {
    // Sets the environment before the state is created and before a command can write a file.
    bench_home();
    auto b = std::make_shared<dispatch::Bindings>();
    dispatch::bind_all_command_modules(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage<AppState>(AppState::create());
    // The lambda's copy of the shared pointer keeps the registry alive as long as the dispatcher;
    // the raw pointer it returns owns nothing.
    return new dispatch::Dispatcher(b, [states](const fw::Invoke&) { return states.get(); });
  }();
  return *d;
}

// One invoke, waited for: sync commands reply inside the call, async ones on the runtime.
struct Waiter {
  // Guards done and ok, which the replying thread writes and the waiting thread reads.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
};

bool invoke(const std::string& name, json args) {
  // Shared with the reply callback, so the mutex and condition variable outlive this call if the
  // callback is still leaving its lock when the waiter wakes.
  auto w = std::make_shared<Waiter>();
  auto inv = fw::make_invoke(nullptr, {}, name, std::move(args), [w](bool ok, fw::ReplyJson) {
    std::lock_guard lock(w->m);
    w->ok = ok;
    w->done = true;
    w->cv.notify_one();
  });
  // False means that the dispatcher did not take the command, so no reply is waited for. The
  // callers see the same false as for a command that replied with an error.
  if (!dispatcher()(std::move(inv))) return false;
  std::unique_lock lock(w->m);
  // A sync command has already replied by now and its notification reached nobody. The predicate
  // is tested before sleeping, finds done set, and the wait returns at once.
  w->cv.wait(lock, [&] { return w->done; });
  return w->ok;
}

void Dispatch_greet(benchmark::State& state) {
  const json args = {{"name", "Ada"}};
  // invoke takes its arguments by value, so each round also pays for a copy of this small object,
  // which the anchor does not make.
  for (auto _ : state)
    if (!invoke("greet", args)) state.SkipWithError("greet failed");
}
BENCHMARK(Dispatch_greet)->Name("dispatch_greet/corvane");

// The same work by hand: take the argument, call, build the reply.
void Dispatch_greet_anchor(benchmark::State& state) {
  const json args = {{"name", "Ada"}};
  for (auto _ : state) {
    json reply = commands::greet(args.at("name").get<std::string>());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(Dispatch_greet_anchor)->Name("dispatch_greet/anchor");

// Used by both save cases, so they store the same record; fields not set here keep their defaults.
settings::AppSettings full_settings() {
  settings::AppSettings s;
  s.dark_mode = false;
  s.global_ptt_enabled = true;
  s.global_ptt_hotkey = "Control+Alt+Shift+F12";
  s.global_ptt_mic_source = "alsa_input.usb-Blue_Microphones_Yeti_Stereo_Microphone-00.analog-stereo";
  s.global_ptt_audio_source = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
  s.stream_resolution = "custom";
  s.custom_resolution_width = 2560;
  s.custom_resolution_height = 1440;
  return s;
}

void Dispatch_save_app_settings(benchmark::State& state) {
  // Encoded once, ahead of the loop: the timed part decodes the record but does not encode it.
  const json args = {{"settings", records::write_value(full_settings())}};
  for (auto _ : state)
    if (!invoke("save_app_settings", args)) state.SkipWithError("save_app_settings failed");
}
BENCHMARK(Dispatch_save_app_settings)->Name("dispatch_save_app_settings/corvane");

// The operation itself, with a record already decoded.
void Dispatch_save_app_settings_anchor(benchmark::State& state) {
  // This case bypasses dispatcher(), which otherwise sets up the home. Without the call, running
  // it alone through a filter would save into the user's real settings.
  bench_home();
  const auto s = full_settings();
  for (auto _ : state)
    if (!settings::save_app_settings(s).wait()) state.SkipWithError("save_app_settings failed");
}
BENCHMARK(Dispatch_save_app_settings_anchor)->Name("dispatch_save_app_settings/anchor");

void Dispatch_async(benchmark::State& state) {
  for (auto _ : state)
    if (!invoke("get_obs_status", json::object())) state.SkipWithError("get_obs_status failed");
}
// Wall time, because the caller sleeps while the reply is made on the runtime; the anchor is timed
// the same way so the two compare.
BENCHMARK(Dispatch_async)->Name("dispatch_async_get_obs_status/corvane")->UseRealTime();

// A bare hop to the runtime and back, which every async command makes.
void Dispatch_async_anchor(benchmark::State& state) {
  auto& rt = fw::Runtime::global();
  for (auto _ : state) {
    // A new waiter for each hop, as invoke makes one, so the allocation counts on both sides and a
    // stale done cannot end the next wait early.
    auto w = std::make_shared<Waiter>();
    boost::asio::post(rt.executor(), [w] {
      std::lock_guard lock(w->m);
      w->done = true;
      w->cv.notify_one();
    });
    std::unique_lock lock(w->m);
    w->cv.wait(lock, [&] { return w->done; });
  }
}
BENCHMARK(Dispatch_async_anchor)->Name("dispatch_async_get_obs_status/anchor")->UseRealTime();

// ---- the record codec -----------------------------------------------------------

// A large settings file: 200 automations of 5 steps.
automations::AutomationsConfig large_automations() {
  using namespace automations;
  AutomationsConfig c;
  for (int i = 0; i < 200; ++i) {
    Automation a;
    a.id = fmt::format("automation-{:04}", i);
    // Every third one is off, starting with the first: 67 disabled and 133 enabled, so both values
    // pass through the codec.
    a.enabled = i % 3 != 0;
    a.name = fmt::format("Intro sequence {} — scene, lights and chat", i);
    // Cycles through F1 to F12: i = 11 gives F12 and i = 12 is back at F1.
    a.hotkey = "Control+Shift+F" + std::to_string(1 + i % 12);
    for (int j = 0; j < 5; ++j) {
      AutomationStep s;
      s.id = fmt::format("step-{}-{}", i, j);
      // Yields 0 to 11, for example i = 10, j = 3 gives 13 % 12 = 1. The cast is unchecked, so
      // those twelve values must stay ones the codec can write.
      s.action_type = static_cast<StepActionType>((i + j) % 12);
      s.config.scene_name = "Starting Soon";
      s.config.light_id = std::to_string(j + 1);
      // At most 4000 with five steps, well inside 16 bits; many more steps would wrap.
      s.config.hue = static_cast<std::uint16_t>(1000 * j);
      s.config.brightness = 200;
      s.config.chat_message = "Welcome in, everyone! The stream starts in a minute.";
      s.delay_ms = 250 * j;
      a.steps.push_back(std::move(s));
    }
    c.automations.push_back(std::move(a));
  }
  return c;
}

std::vector<tts::TTSHistoryEntry> long_history() {
  std::vector<tts::TTSHistoryEntry> h;
  // The id carries i in hex at both ends, so entries differ while their length stays fixed: i =
  // 255 starts with 000000ff and ends in 0000000000ff. Timestamps rise by one per entry.
  for (int i = 0; i < 1000; ++i)
    h.push_back({fmt::format("{:08x}-5b1e-4c2a-9f00-{:012x}", i, i), fmt::format("viewer_{}", i),
                 "Hello from the chat, this is a text-to-speech message of ordinary length!", "Speak", 500,
                 1765800000u + static_cast<unsigned>(i)});
  return h;
}

template <class T>
void read_case(benchmark::State& state, const T& value, bool anchor) {
  // The text comes from the codec's own writer, outside the loop, so codec and anchor read
  // identical bytes.
  const std::string text = records::write_pretty(value);
  for (auto _ : state) {
    // The anchor stops at the generic tree; the other branch goes on to a typed record, and the
    // difference is the cost of decoding.
    if (anchor) {
      auto tree = json::parse(text);
      benchmark::DoNotOptimize(tree);
    } else {
      auto decoded = records::read_text<T>(text);
      if (!decoded) state.SkipWithError(decoded.error().c_str());
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void write_case(benchmark::State& state, const T& value, bool anchor, const char* file) {
  const auto path = bench_home() / file;
  // Parsed ahead of the loop, so the anchor's rounds only dump a finished tree.
  const json tree = json::parse(records::write_pretty(value));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = anchor ? tree.dump(2) : records::write_pretty(value);
    bytes = text.size();
    // Both sides write the file too, so the disk's share is in both figures and narrows their
    // ratio.
    if (auto w = storage::write_text_file(path, text).wait(); !w) state.SkipWithError(w.error().c_str());
  }
  // Uses the size of the last text; every round writes the same value, so it holds for all of
  // them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Built during static initialisation, before main, so no case pays for it. The captures below name
// these objects and the cases take them by reference, without a copy.
const auto g_settings = large_automations();
const auto g_history = long_history();

BENCHMARK_CAPTURE(read_case, settings, g_settings, false)->Name("codec_read_large_settings/corvane");
BENCHMARK_CAPTURE(read_case, settings, g_settings, true)->Name("codec_read_large_settings/anchor");
// Each write case has its own file name, so codec and anchor do not replace each other's output.
BENCHMARK_CAPTURE(write_case, settings, g_settings, false, "automations.json")->Name("codec_write_large_settings/corvane");
BENCHMARK_CAPTURE(write_case, settings, g_settings, true, "automations-anchor.json")->Name("codec_write_large_settings/anchor");
BENCHMARK_CAPTURE(read_case, history, g_history, false)->Name("codec_read_history_1000/corvane");
BENCHMARK_CAPTURE(read_case, history, g_history, true)->Name("codec_read_history_1000/anchor");
BENCHMARK_CAPTURE(write_case, history, g_history, false, "tts_history.json")->Name("codec_write_history_1000/corvane");
BENCHMARK_CAPTURE(write_case, history, g_history, true, "tts_history-anchor.json")->Name("codec_write_history_1000/anchor");

}  // namespace

BENCHMARK_MAIN();
