// Voice-to-action latency, end to end: the driver (pinned to two cores) holds a
// dictation on the real hotkey, pressed and released through XTest; the
// microphone is the ALSA file device, fed in real time through a FIFO; the main
// model is a programmed checkpoint of base.en's dimensions and vocabulary that
// hears "Hey Corvane, switch to Scene 2" (every layer runs in full, so it costs
// what base.en costs); a real OBS Studio reports the new program scene to a
// websocket client of its own here.
//
// One run: the release of the key, to OBS's CurrentProgramSceneChanged event.
// The transcription's part is read from the driver's log: the line at the wait's
// end and the transcript's, and, for a transcription begun during the wait, when
// it began and ended. Where the driver's cores went meanwhile (cores_cpu_ms): what the
// driver, OBS, OBS's own display and this bench ran (OBS and its display on the bench's other
// cores, unless it has none), and the driver's cores' idle and stolen time.
// Prints one JSON object; figures, no verdict. --driver runs
// another build's driver (a before/after comparison in one script).
//
// Run under a display and in a private network namespace (scripts/bench does):
//   scripts/obs/private-net.sh scripts/with-xvfb voice_latency_bench [--runs 20] [--cores 0,1] [--hold-ms 2000]
//     [--floor S | --full-window] [--f32] [--avx2] [--driver PATH]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_use.hpp"
#include "fakes/alsa_file_device.hpp"
#include "net/websocket_client.hpp"
#include "support/subprocess.hpp"
#include "whisper/checkpoint_writer.hpp"
#include "whisper/network.hpp"
#include "whisper/programmed_checkpoint.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace whisper = corvane::whisper;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace corvane::bench;  // core_use.hpp
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "voice_latency_bench: " << why << "\n";
  std::exit(1);
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  return ::pclose(p) == 0 ? "" : "failed: " + out;
}

std::uint16_t unused_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len))
    fail("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

// "Hey Corvane, switch to Scene 2" in about as many tokens as the real
// tokenizer gives it, then end-of-text.
whisper::testing::Program phrase_program(whisper::DType dtype) {
  whisper::testing::Program p;
  p.words = {" Hey", " Cor", "ane", " switch", " to", " Scene", " 2"};
  const std::vector<std::string> tokens = {" Hey", " Cor", "v", "ane", ",", " switch", " to", " Scene", " 2",
                                           "<|endoftext|>"};
  p.at[0] = " Hey";  // the start position: speech, not silence
  for (std::size_t i = 0; i < tokens.size(); ++i) p.at[int(i) + 1] = tokens[i];
  p.dims = whisper::testing::base_en_dims();
  p.real_vocabulary_size = true;
  p.dtype = dtype;
  return p;
}

// Feeds the capture FIFO at the stream's own pace, in blocks, whenever ALSA
// has it open; each close of the reading end (the stream stopped) starts over.
class PacedMicrophone {
 public:
  explicit PacedMicrophone(fs::path fifo) : fifo_(std::move(fifo)) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) fail("mkfifo failed");
    thread_ = std::thread([this] { run(); });
  }
  ~PacedMicrophone() {
    stop_ = true;
    // A writer waiting in open() for a reader is let through by ours.
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (fd >= 0) ::close(fd);
  }
  // The stream's format once known: interleaved 32-bit floats.
  void set_format(std::uint32_t rate, std::uint32_t channels) {
    rate_ = rate;
    channels_ = channels;
  }

 private:
  void run() {
    while (!stop_) {
      int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) return;
      const auto started = Clock::now();
      std::uint64_t frames = 0;
      constexpr std::uint64_t kBlock = 4096;
      bool open = true;
      while (open && !stop_) {
        const std::uint32_t rate = rate_, channels = channels_;
        std::vector<float> block(kBlock * channels);
        for (std::uint64_t i = 0; i < kBlock; ++i) {
          const double t = double(frames + i) / rate;
          // Voiced-sounding: a 180 Hz buzz with a slow swell, well above the silence threshold.
          const float v = float(0.3 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
          for (std::uint32_t c = 0; c < channels; ++c) block[i * channels + c] = v;
        }
        std::size_t done = 0;
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        while (done < block.size() * sizeof(float)) {
          ssize_t n = ::write(fd, bytes + done, block.size() * sizeof(float) - done);
          if (n <= 0) {
            open = false;
            break;
          }
          done += std::size_t(n);
        }
        frames += kBlock;
        std::this_thread::sleep_until(started + std::chrono::microseconds(frames * 1'000'000 / rate));
      }
      ::close(fd);
    }
  }

  fs::path fifo_;
  std::atomic<std::uint32_t> rate_{48000}, channels_{2};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A websocket client of OBS's own protocol: program-scene changes with the
// time they arrived, and requests sent without waiting for their answers.
class ObsWatch {
 public:
  explicit ObsWatch(std::uint16_t port) {
    thread_ = std::thread([this] { io_.run(); });
    asio::co_spawn(io_, session(port), asio::detached);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return identified_ || ended_; }) || !identified_)
      fail("could not identify with OBS: " + error_);
  }
  ~ObsWatch() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void set_scene(const std::string& name) {
    json request{{"op", 6},
                 {"d", {{"requestType", "SetCurrentProgramScene"}, {"requestId", "bench"}, {"requestData", {{"sceneName", name}}}}}};
    asio::co_spawn(client_->executor(), send(client_, request.dump()), asio::detached);
  }
  // When the program scene next became `name`, after `after`.
  std::optional<Clock::time_point> wait_for_scene(const std::string& name, Clock::time_point after,
                                                  std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> at;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [when, scene] : scenes_)
        if (when >= after && scene == name) at = when;
      return at.has_value() || ended_;
    });
    return at;
  }
  std::string current() {
    std::lock_guard lock(mutex_);
    return scenes_.empty() ? std::string() : scenes_.back().second;
  }

 private:
  static asio::awaitable<void> send(std::shared_ptr<corvane::websocket::Client> client, std::string text) {
    auto write = client->write_text(std::move(text));
    (void)co_await std::move(write);
  }

  asio::awaitable<void> session(std::uint16_t port) {
    auto opening = corvane::websocket::Client::connect(io_.get_executor(), "127.0.0.1", port);
    auto opened = co_await std::move(opening);
    if (!opened) {
      end(opened.error().text);
      co_return;
    }
    client_ = *opened;
    for (;;) {
      auto reading = client_->read();
      auto message = co_await std::move(reading);
      const auto now = Clock::now();
      if (!message || !*message || (*message)->kind == corvane::websocket::Message::Kind::close) {
        end(message ? "closed" : message.error().text);
        co_return;
      }
      auto j = json::parse((*message)->data, nullptr, false);
      if (!j.is_object()) continue;
      const int op = j.value("op", -1);
      if (op == 0) {
        // Events of the Scenes category only; no password here.
        auto identify = client_->write_text(json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 4}}}}.dump());
        (void)co_await std::move(identify);
      } else if (op == 2) {
        auto ask = client_->write_text(
            json{{"op", 6}, {"d", {{"requestType", "GetCurrentProgramScene"}, {"requestId", "first"}}}}.dump());
        (void)co_await std::move(ask);
      } else if (op == 7 && j["d"].value("requestId", "") == "first") {
        std::lock_guard lock(mutex_);
        scenes_.emplace_back(now, j["d"]["responseData"].value("currentProgramSceneName", ""));
        identified_ = true;
        changed_.notify_all();
      } else if (op == 5 && j["d"].value("eventType", "") == "CurrentProgramSceneChanged") {
        std::lock_guard lock(mutex_);
        scenes_.emplace_back(now, j["d"]["eventData"].value("sceneName", ""));
        changed_.notify_all();
      }
    }
  }
  void end(std::string why) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = std::move(why);
    changed_.notify_all();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<corvane::websocket::Client> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, std::string>> scenes_;
  bool identified_ = false, ended_ = false;
  std::string error_;
};

// Milliseconds since the epoch of a log line "[2026-01-02T03:04:05.678Z …".
std::optional<double> log_time(const std::string& line) {
  std::tm t{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "[%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &ms) != 7)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return double(::timegm(&t)) * 1000.0 + ms;
}

// The last log line holding `marker` in `text`.
std::optional<std::string> last_line_with(const std::string& text, const std::string& marker) {
  std::optional<std::string> found;
  for (const auto& l : corvane::testing::lines_of(text))
    if (l.find(marker) != std::string::npos) found = l;
  return found;
}

struct Driver {
  explicit Driver(corvane::testing::Interactive& p) : program(p) {}
  corvane::testing::Interactive& program;
  int next_id = 0;

  json call(const std::string& cmd, json args = json::object(), std::chrono::seconds limit = 120s) {
    const int id = ++next_id;
    program.write_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    auto line = program.wait_line(
        [&](const std::string& l) {
          auto j = json::parse(l, nullptr, false);
          return j.is_object() && j.contains("id") && j["id"] == id;
        },
        limit);
    if (!line) fail(cmd + " got no reply; stderr:\n" + program.err());
    auto reply = json::parse(*line);
    if (!reply.contains("ok")) fail(cmd + " failed: " + reply.dump());
    return reply["ok"];
  }
  bool event(const std::string& name, std::chrono::seconds limit = 120s) {
    return program
        .wait_line([&](const std::string& l) { return l.find("\"event\":\"" + name + "\"") != std::string::npos; },
                   limit)
        .has_value();
  }
  // Reads what the driver prints for `span`, so its pipes never fill.
  void drain(std::chrono::milliseconds span) {
    (void)program.wait_line([](const std::string&) { return false; }, span);
  }
};

// The cores this bench may run on that the driver's are not, as a taskset list: none where
// the whole bench is under taskset to the driver's cores (the figure of a machine whose two
// cores do it all); not known where the bench cannot read its own.
std::optional<std::string> cores_outside(const std::string& cores) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return std::nullopt;
  return cores_besides(mine, core_set(cores));
}

// Where the driver's cores went during a run (core_use.hpp): each process of the road's
// threads (OBS's and its display's on the driver's cores only where the bench has no others),
// and the cores' idle and stolen time; a transcription that ran slow while OBS or the display
// took the cores, or the host took them from the machine, shows it.
struct CoreUse {
  std::map<std::string, ThreadTimes> threads;
  CoreTicks ticks;
};

CoreUse core_use(const std::map<std::string, pid_t>& processes, const cpu_set_t& cores) {
  CoreUse u;
  for (const auto& [name, pid] : processes)
    u.threads[name] = pid > 0 ? thread_times(fmt::format("/proc/{}/task", pid)) : ThreadTimes{};
  std::ifstream stat("/proc/stat");
  u.ticks = core_ticks(stat, cores);
  return u;
}

pid_t pid_in_file(const fs::path& file) {
  std::ifstream f(file);
  pid_t pid = 0;
  return f >> pid ? pid : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::string cores = "0,1";
  int hold_ms = 2000;
  // The weights file's form: F16 by default, the size the model catalogue records for
  // base.en (145 MB, half of the F32 file); --f32 for a checkpoint stored in F32.
  whisper::DType dtype = whisper::DType::F16;
  // The driver's own short-input floor unless one of these names another road.
  std::vector<std::string> road;
  std::string road_name = "short-input encoder, the product's floor";
  // --avx2: OpenBLAS's AVX2 kernels and the engine's own held to them, where the CPU has AVX-512.
  bool avx2 = false;
  std::string driver_program = CORVANE_DRIVER;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--full-window") {
      road = {"--full-window"};
      road_name = "full 30 s encoder window";
    } else if (a == "--runs" && has_value) runs = std::stoi(argv[++i]);
    else if (a == "--cores" && has_value) cores = argv[++i];
    else if (a == "--hold-ms" && has_value) hold_ms = std::stoi(argv[++i]);
    else if (a == "--f32") dtype = whisper::DType::F32;
    else if (a == "--avx2") avx2 = true;
    else if (a == "--driver" && has_value) driver_program = argv[++i];
    else if (a == "--floor" && has_value) {
      road = {"--encoder-floor", argv[++i]};
      road_name = fmt::format("short-input encoder, {} s floor", road[1]);
    } else fail("unknown argument " + a);
  }
  if (!std::getenv("DISPLAY")) fail("needs an X display (scripts/with-xvfb)");

  corvane::testing::AlsaFileDevice device;
  const fs::path home = device.home();
  for (const char* d : {"data", "config", "cache"}) fs::create_directories(home / d);
  fs::remove(device.capture_file());
  PacedMicrophone microphone(device.capture_file());
  whisper::testing::write_programmed(home / "data" / "corvane-whisper" / "cache", "openai/whisper-base.en",
                                     phrase_program(dtype));

  const std::uint16_t port = unused_port();
  const fs::path obs_home = home / "obs";
  struct StopObs {
    fs::path home;
    ~StopObs() { shell(fmt::format("{}/stop-obs.sh {}", CORVANE_OBS_SCRIPTS, home.string())); }
  } stop_obs{obs_home};
  // OBS and the display it starts are held to the cores outside the driver's where there are
  // any, so their render threads never take the driver's cores in the middle of a transcription.
  const auto obs_cores = cores_outside(cores);
  const bool obs_shares_cores = obs_cores && obs_cores->empty();
  const std::string held = obs_cores && !obs_cores->empty() ? "/usr/bin/taskset -c " + *obs_cores + " " : "";
  if (auto r = shell(fmt::format("{}{}/start-obs.sh --port {} --password '' --home {}", held, CORVANE_OBS_SCRIPTS,
                                 port, obs_home.string()));
      !r.empty())
    fail("OBS did not start: " + r);
  ObsWatch obs(port);

  std::vector<std::string> driver_argv{"-c", cores, driver_program, "--global-shortcuts"};
  driver_argv.insert(driver_argv.end(), road.begin(), road.end());
  std::map<std::string, std::string> env{
      {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_CACHE_HOME", (home / "cache").string()},
      {"JACK_NO_START_SERVER", "1"}, {"CORVANE_LOG", "info"}};
  if (avx2) {
    driver_argv.push_back("--256-bit-kernels");
    env["OPENBLAS_CORETYPE"] = "Haswell";
    ::setenv("OPENBLAS_CORETYPE", "Haswell", 1);  // the core this bench reports
  }
  corvane::testing::Interactive program("/usr/bin/taskset", driver_argv, env);
  Driver driver(program);
  json settings = driver.call("get_whisper_settings");
  settings["model_size"] = "base.en";
  settings["voice_commands_enabled"] = true;
  settings["wake_word"] = "Hey Corvane";
  driver.call("save_whisper_settings", {{"settings", settings}});
  driver.call("save_whisper_voice_commands",
              {{"commands", json::array({{{"id", "1"}, {"trigger", "switch to scene 2"}, {"actionType", "switch_scene"},
                                          {"actionValue", "Scene 2"}, {"enabled", true}}})}});
  driver.call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", port}, {"password", nullptr}}}});
  driver.call("load_whisper_model", {{"modelSize", "base.en"}}, 600s);
  // A desktop-wide shortcut needs a modifier: a key alone is refused.
  driver.call("register_dictation_hotkey", {{"hotkey", "Control+Backquote"}});

  const std::string model_name = fmt::format("programmed checkpoint, base.en dimensions and vocabulary ({})",
                                             dtype == whisper::DType::F16 ? "F16" : "F32");
  const std::map<std::string, pid_t> road_processes{{"driver", program.pid()},
                                                    {"obs", pid_in_file(obs_home / "obs.pid")},
                                                    {"display", pid_in_file(obs_home / "xvfb.pid")},
                                                    {"bench", ::getpid()}};
  const cpu_set_t driver_cores = core_set(cores);
  const double tick_ms = 1000.0 / double(::sysconf(_SC_CLK_TCK));
  Display* typer = XOpenDisplay(nullptr);
  if (!typer) fail("cannot open the display");
  const KeyCode control = XKeysymToKeycode(typer, XK_Control_L), backquote = XKeysymToKeycode(typer, XK_grave);
  // Control down, then the key; the key up, then Control: the order a hand presses them.
  auto key = [&](bool down) {
    for (KeyCode code : down ? std::array{control, backquote} : std::array{backquote, control})
      XTestFakeKeyEvent(typer, code, down ? True : False, 0);
    XSync(typer, False);
  };

  json latency = json::array(), transcription = json::array(), audio = json::array();
  // The transcription's stages as the driver logs them, per run.
  const std::vector<std::string> stage_names = {"log_mel", "encoder", "cross_kv", "language", "decoder"};
  json stages = json::object(), steps = json::array(), outside = json::object();
  // The driver's cores from the release to the scene's event, per run (see CoreUse).
  json cores_used = json::object();
  // Of the runs, how many took a transcription begun in the wait, and how many had one that
  // could not be taken (the driver says why).
  int taken_ahead = 0, dropped_ahead = 0;
  for (const auto& n : stage_names) stages[n] = json::array();
  // The engine's warm-up in the wait after the release (before the transcription, not in it).
  stages["warm_up"] = json::array();
  for (int run = -1; run < runs; ++run) {  // run -1 warms up and is not counted
    if (obs.current() != "Scene") {
      const auto asked = Clock::now();
      obs.set_scene("Scene");
      if (!obs.wait_for_scene("Scene", asked, 20s)) fail("OBS did not go back to Scene");
    }
    const std::size_t log_before = program.err().size();
    key(true);
    if (!driver.event("dictation-started", 30s)) fail("no dictation-started; stderr:\n" + program.err());
    driver.drain(std::chrono::milliseconds(hold_ms));
    const CoreUse use_before = core_use(road_processes, driver_cores);
    const auto released = Clock::now();
    const double released_wall =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    key(false);
    auto switched = obs.wait_for_scene("Scene 2", released, 300s);
    const CoreUse use_after = core_use(road_processes, driver_cores);
    if (!switched) fail("OBS never switched; stderr:\n" + program.err().substr(log_before));
    if (!driver.event("dictation-result", 120s)) fail("no dictation-result");
    driver.drain(100ms);  // the log lines of the run
    const std::string log = program.err().substr(log_before);
    auto config = last_line_with(log, "[Whisper] Audio config: ");
    auto before = last_line_with(log, "[Whisper] Transcribing ");
    auto starting = last_line_with(log, "[Whisper] Starting transcription...");
    auto ahead = last_line_with(log, "[Whisper] Transcribed ahead: begun ");
    auto after = last_line_with(log, "[Whisper] Transcription complete");
    auto split = last_line_with(log, "[Whisper] Transcription stages: ");
    auto asking = last_line_with(log, "Switching to scene (direct): Scene 2");
    auto answered = last_line_with(log, "[Whisper] Switched to scene: Scene 2");
    if (!config || !before || !after || !split) fail("the run's log lines are missing:\n" + log);
    unsigned rate = 0, channels = 0;
    std::sscanf(config->c_str() + config->find("config: ") + 8, "%uHz, %u", &rate, &channels);
    microphone.set_format(rate, channels);
    const double samples = std::stod(before->substr(before->find("Transcribing ") + 13));
    if (run < 0) continue;
    latency.push_back(std::chrono::duration<double, std::milli>(*switched - released).count());
    for (const auto& [name, times] : use_after.threads)
      cores_used[name].push_back(ran_ms(use_before.threads.at(name), times));
    cores_used["cores_idle"].push_back((use_after.ticks.idle - use_before.ticks.idle) * tick_ms);
    cores_used["cores_stolen"].push_back((use_after.ticks.stolen - use_before.ticks.stolen) * tick_ms);
    // Begun ahead: "begun B ms before the call, done D ms before|after it", the call at the
    // line that opens it.
    double begun = 0, done = 0;
    char side[8] = {};
    const bool took_ahead =
        ahead && starting &&
        std::sscanf(ahead->c_str() + ahead->find("begun "), "begun %lf ms before the call, done %lf ms %7s", &begun, &done,
                    side) == 3;
    if (took_ahead) ++taken_ahead;
    if (last_line_with(log, "[Whisper] The transcription begun ahead ")) ++dropped_ahead;
    const double t_call = took_ahead ? *log_time(*starting) : *log_time(*before);
    const double t_done = took_ahead ? t_call + (std::string(side) == "after" ? done : -done) : *log_time(*after);
    const double t_begun = took_ahead ? t_call - begun : t_call;
    transcription.push_back(t_done - t_begun);
    // The road outside the transcription, by the log's clock (whole milliseconds):
    // the release to the samples' hand-over (the 200 ms wait in it), the phrase's
    // dispatch to its OBS request, OBS's answer, and the answer to the event
    // (OBS's next video frame).
    // A run whose OBS lines are missing or unreadable is left out of this split only.
    const double unread = std::numeric_limits<double>::quiet_NaN();
    const double t_before = log_time(*before).value_or(unread), t_after = log_time(*after).value_or(unread);
    const double t_asking = asking ? log_time(*asking).value_or(unread) : unread;
    const double t_answered = answered ? log_time(*answered).value_or(unread) : unread;
    if (!std::isnan(t_before) && !std::isnan(t_after) && !std::isnan(t_asking) && !std::isnan(t_answered)) {
      const double event_wall = released_wall + std::chrono::duration<double, std::milli>(*switched - released).count();
      outside["release_to_transcribing"].push_back(t_before - released_wall);
      outside["release_to_transcription_start"].push_back(t_begun - released_wall);
      outside["wait_to_transcript"].push_back(t_after - t_before);
      outside["dispatch"].push_back(t_asking - t_after);
      outside["obs_answer"].push_back(t_answered - t_asking);
      outside["answer_to_event"].push_back(event_wall - t_answered);
    }
    audio.push_back(rate ? samples / rate : 0.0);
    double v[5] = {};
    int n = 0;
    if (std::sscanf(split->c_str() + split->find("stages: "),
                    "stages: log-mel %lf ms, encoder %lf ms, cross K/V %lf ms, language %lf ms, decoder %lf ms over %d",
                    &v[0], &v[1], &v[2], &v[3], &v[4], &n) != 6)
      fail("unreadable stage line: " + *split);
    for (std::size_t i = 0; i < stage_names.size(); ++i) stages[stage_names[i]].push_back(v[i]);
    if (auto warmed = last_line_with(log, "[Whisper] Engine warmed: ")) {
      double mb = 0, ms = 0;
      if (std::sscanf(warmed->c_str() + warmed->find("warmed: "), "warmed: %lf MB of weights read in %lf ms", &mb, &ms) == 2)
        stages["warm_up"].push_back(ms);
    }
    steps.push_back(n);
  }
  XCloseDisplay(typer);
  (void)program.finish();
  std::cout << json{{"cores", cores},
                    {"hold_ms", hold_ms},
                    {"road", road_name},
                    {"model", model_name},
                    {"openblas_core", whisper::blas_core_name()},
                    {"kernels", avx2 ? "AVX2 (held to it)" : "the CPU's widest"},
                    {"obs", obs_shares_cores ? "on the driver's cores" : "off the driver's cores"},
                    {"latency_ms", latency},
                    {"transcription_ms", transcription},
                    {"stage_ms", stages},
                    {"road_ms", outside},
                    {"cores_cpu_ms", cores_used},
                    {"taken_ahead", taken_ahead},
                    {"dropped_ahead", dropped_ahead},
                    {"decoder_steps", steps},
                    {"audio_seconds", audio}}
                   .dump()
            << std::endl;
  return 0;
}
