// The back end without a window: one invoke per JSON line on stdin,
// {"id": <any>, "cmd": "<name>", "args": {...}}; one line per reply,
// {"id": ..., "ok": <value>} or {"id": ..., "err": <value>}, and one per
// event sent to pages, {"event": "<name>", "payload": <value>}.
// Exits once stdin is closed and every reply has been written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/asked_lookup.hpp"
#include "app/background.hpp"
#include "app/focus_mode.hpp"
#include "app/start.hpp"
#include "commands/settings/system.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "commands/whisper/speech.hpp"
#include "whisper/network.hpp"
#include "config/app_context.hpp"
#include "fw/hop_trace.hpp"
#include "fw/hosts.hpp"
#include "fw/plugins.hpp"
#include "fw/invoke_message.hpp"
#include "fw/runtime.hpp"
#include "net/local_server.hpp"
#include "storage/folders.hpp"
#include "storage/files.hpp"
#include "storage/stored_files.hpp"
#include "tools/service_options.hpp"
#include "log/print.hpp"

namespace {

std::mutex out_mutex;
bool hop_trace = false;

// Ordered, so that a reply keeps the key order it was written in.
void write_line(const fw::ReplyJson& line) {
  auto text = line.dump(-1, ' ', false, fw::ReplyJson::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Replies still to come; once the input has ended and none is left, the
// application exits. A reply that waits on a lookup (background::AskedLookup:
// a song's, by yt-dlp or oEmbed) is not waited for: once only such replies are
// left, the exit begins as when the window closes, ends the lookup and drops
// its work. Every other reply still comes.
struct Outstanding : std::enable_shared_from_this<Outstanding> {
  fw::App* app;
  std::mutex mutex;
  int count = 0;
  bool ended = false;
  bool exiting = false;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void done() {
    std::lock_guard lock(mutex);
    --count;
    if (ended && count == 0) exit_locked();
  }
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    if (count == 0) return exit_locked();
    std::thread([self = shared_from_this()] { self->exit_once_only_lookups_are_left(); }).detach();
  }

 private:
  void exit_locked() {
    if (!std::exchange(exiting, true)) app->exit(0);
  }
  void exit_once_only_lookups_are_left() {
    for (;;) {
      {
        // A lookup's guard goes before its reply comes: while it ends, its
        // reply is still owed and counted here as not a lookup's.
        std::lock_guard lock(mutex);
        if (exiting || corvane::background::exiting()) return;  // begun by another road (a signal)
        if (std::size_t(count) <= corvane::background::asked_lookups()) return exit_locked();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

void handle_line(std::string_view line, const std::shared_ptr<Outstanding>& outstanding) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  if (hop_trace) {
    fw::hops::start();
    fw::hops::mark("line read");
  }
  auto [request, too_deep, repeats_keys] = fw::parse_invoke_message(line);
  if (request.is_discarded() || !request.is_object()) {
    write_line({{"id", nullptr}, {"err", "invalid request line: expected a JSON object"}});
    return;
  }
  nlohmann::json id = request.value("id", nlohmann::json());
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    write_line({{"id", id}, {"err", "invalid request line: missing \"cmd\""}});
    return;
  }
  if (!too_deep.empty()) {
    write_line({{"id", id}, {"err", too_deep}});
    return;
  }
  nlohmann::json args = request.value("args", nlohmann::json::object());
  outstanding->add();
  auto invoke = fw::make_invoke(outstanding->app, fw::Caller{"main", true}, cmd->get<std::string>(), std::move(args),
                                [id, outstanding](bool ok, fw::ReplyJson value) {
                                  write_line({{"id", id}, {ok ? "ok" : "err", std::move(value)}});
                                  if (hop_trace) {
                                    fw::hops::mark("line written");
                                    const auto hops = nlohmann::json{{"hops", fw::hops::as_json(fw::hops::stop())}};
                                    std::fprintf(stderr, "%s\n", hops.dump().c_str());
                                  }
                                  outstanding->done();
                                });
  invoke.repeats_keys = std::move(repeats_keys);
  outstanding->app->dispatch(std::move(invoke));
}

// A pipe or a socket is read on the runtime, with no thread of its own.
boost::asio::awaitable<void> read_pipe(std::shared_ptr<Outstanding> outstanding) {
  boost::asio::posix::stream_descriptor in(co_await boost::asio::this_coro::executor, ::dup(STDIN_FILENO));
  std::string buffer;
  for (;;) {
    auto [ec, n] = co_await boost::asio::async_read_until(in, boost::asio::dynamic_buffer(buffer), '\n',
                                                          boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) break;
    handle_line(std::string_view(buffer).substr(0, n - 1), outstanding);
    buffer.erase(0, n);
  }
  handle_line(buffer, outstanding);  // a last line without its newline
  outstanding->end();
}

bool stdin_is_pipe() {
  struct stat st {};
  return ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// A file or a terminal: a thread of its own reads it.
void read_lines(std::shared_ptr<Outstanding> outstanding) {
  std::string line;
  while (std::getline(std::cin, line)) handle_line(line, outstanding);
  outstanding->end();
}

// --record-opened: what the product would open in the browser becomes a line.
class RecordingOpener : public fw::platform::Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    write_line({{"opened", url}});
    return {};
  }
  std::expected<std::unique_ptr<fw::platform::PrivatePage>, std::string> open_url_privately(
      const std::string& url) override {
    write_line({{"opened", url}});
    return std::make_unique<fw::platform::PrivatePage>();
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    write_line({{"revealed", path}});
    return {};
  }
};

constexpr const char* kDriverOptions =
    "  --record-opened      write {\"opened\":\"<address>\"} instead of opening a browser (tests)\n"
    "  --overlay-port N     the overlay server's port instead of 9876 (tests: a free one)\n"
    "  --global-shortcuts   grab registered shortcuts on the X display and route them as the window would\n"
    "                       (the dictation hotkey); nothing else of the window's start-up runs\n"
    "  --encoder-floor S    recordings transcribe with a short-input encoder of at least S seconds\n"
    "                       (benchmarks: the floor's ablations)\n"
    "  --full-window        recordings transcribe with the full 30 s encoder window (benchmarks)\n"
    "  --256-bit-kernels    the speech engine runs as where the CPU has no AVX-512: its own kernels keep\n"
    "                       to AVX2 and the encoder's products are OpenBLAS's (benchmarks: an AVX2\n"
    "                       machine's figures; OPENBLAS_CORETYPE=Haswell keeps OpenBLAS to AVX2)\n"
    "  --hop-trace          write the threads and times each invoke passed to stderr, one line each;\n"
    "                       invokes one at a time (benchmarks)\n"
    "  --slow-disk MS       every write of a stored file takes MS ms longer, as on a busy disk (tests)\n"
    "  --chat-pace-window MS  the chat's pace counts windows of MS ms instead of 30 s (its margin scaled\n"
    "                       alike), with Twitch's limits per window as they are (tests)\n"
    "  --full-disk-while F  every write of a stored file fails as on a full disk while the file F exists\n"
    "                       (tests: the test makes and removes F)\n"
    "environment:\n"
    "  CORVANE_CHECK_STORED_FILES=1  a write of a file the table of stored files does not name is refused,\n"
    "                       naming the file (tests: every driver the suites start)\n";

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: corvane-driver [--endpoint NAME=URL]... [--ca-file PATH] [--record-opened] [--overlay-port N]\n"
      "                      [--speech-wav FILE] [--global-shortcuts] [--encoder-floor S] [--full-window]\n"
      "                      [--hop-trace] [--slow-disk MS] [--full-disk-while F] [--sign-in-wait MS]\n"
      "                      [--chat-pace-window MS] [--256-bit-kernels]\n",
      to);
  std::fputs(corvane::tools::kServiceOptionsHelp, to);
  std::fputs(kDriverOptions, to);
}

// What the test options make of the disk: slower writes, or failing ones.
struct TestDisk {
  std::chrono::milliseconds slow{0};
  std::string full_while;  // writes fail while this file exists

  void install() const {
    if (slow.count() == 0 && full_while.empty()) return;
    corvane::storage::testing::set_write_hook(
        [slow = slow, flag = full_while](const std::filesystem::path&) -> std::optional<std::string> {
          if (slow.count() > 0) std::this_thread::sleep_for(slow);
          struct stat st;
          if (!flag.empty() && ::stat(flag.c_str(), &st) == 0) return std::string("No space left on device");
          return std::nullopt;
        });
  }
};

}  // namespace

int main(int argc, char** argv) {
  // stdout carries the protocol: progress lines go to stderr.
  corvane::log::set_progress_stream(stderr);
  bool global_shortcuts = false;
  TestDisk disk;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--global-shortcuts") {
      global_shortcuts = true;
      continue;
    }
    if (corvane::tools::take_service_option(argc, argv, i)) continue;
    if (a == "--overlay-port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[i + 1], &end, 10);
      if (end && *end == '\0' && port > 0 && port < 65536) {
        corvane::net::set_local_port("overlay", static_cast<std::uint16_t>(port));
        ++i;
        continue;
      }
    }
    if (a == "--encoder-floor" && i + 1 < argc) {
      char* end = nullptr;
      const double seconds = std::strtod(argv[i + 1], &end);
      if (end && *end == '\0' && seconds >= 0 && seconds <= 30) {
        corvane::whisper::set_recording_encoder(true, seconds);
        ++i;
        continue;
      }
    }
    if (a == "--hop-trace") {
      hop_trace = true;
      continue;
    }
    if (a == "--slow-disk" && i + 1 < argc) {
      char* end = nullptr;
      const long ms = std::strtol(argv[i + 1], &end, 10);
      if (end && *end == '\0' && ms >= 0 && ms <= 60000) {
        disk.slow = std::chrono::milliseconds(ms);
        ++i;
        continue;
      }
    }
    if (a == "--chat-pace-window" && i + 1 < argc) {
      char* end = nullptr;
      const long ms = std::strtol(argv[i + 1], &end, 10);
      if (end && *end == '\0' && ms > 0 && ms <= 30000) {
        auto timings = corvane::twitch_chat::chat_timings();
        timings.pace_window = std::chrono::milliseconds(ms);
        timings.pace_margin = std::chrono::milliseconds(ms / 30);
        corvane::twitch_chat::set_chat_timings(timings);
        ++i;
        continue;
      }
    }
    if (a == "--full-disk-while" && i + 1 < argc) {
      disk.full_while = argv[++i];
      continue;
    }
    if (a == "--full-window") {
      corvane::whisper::set_recording_encoder(false, 0);
      continue;
    }
    if (a == "--256-bit-kernels") {
      corvane::whisper::use_256_bit_kernels(true);
      continue;
    }
    if (a == "--record-opened") {
      corvane::settings::set_opener(std::make_shared<RecordingOpener>());
      continue;
    }
    if (a == "--help") {
      print_usage(stdout);
      return 0;
    }
    print_usage(stderr);
    return 2;
  }
  disk.install();
  if (const char* check = std::getenv("CORVANE_CHECK_STORED_FILES"); check && std::string_view(check) == "1")
    corvane::storage::testing::refuse_unlisted_files(true);

  fw::HeadlessHost* host = nullptr;
  std::thread reader;
  corvane::shell::StartOptions options;
  // The product's context (identity, permissions); no setup hook: no global
  // shortcuts, no overlay server, no window to show.
  options.build_context = [] { return corvane::build_app_context(); };
  options.run_setup_hook = false;
  options.make_host = [&host] {
    auto h = std::make_unique<fw::HeadlessHost>();
    h->on_page_event([](const fw::HeadlessHost::PageEvent& e) {
      write_line({{"event", e.event}, {"payload", e.payload}});
    });
    host = h.get();
    return h;
  };
  std::shared_ptr<Outstanding> input;
  options.on_built = [&reader, &input, global_shortcuts](fw::App& app) {
    if (global_shortcuts) {
      // The window's plugin, on the X11 backend.
      auto env = std::make_shared<corvane::shell::FocusEnv>(corvane::shell::focus_env(app));
      if (auto added = app.add_plugin(corvane::shell::make_shortcut_plugin(env)); !added)
        std::fprintf(stderr, "global shortcuts unavailable: %s\n", added.error().c_str());
    }
    auto outstanding = std::make_shared<Outstanding>();
    outstanding->app = &app;
    input = outstanding;
    if (stdin_is_pipe()) fw::Runtime::global().start([outstanding] { return read_pipe(outstanding); });
    else reader = std::thread(read_lines, outstanding);
  };
  int code = corvane::shell::run(std::move(options));
  if (reader.joinable()) {
    bool ended = false;
    {
      std::lock_guard lock(input->mutex);
      ended = input->ended;
    }
    if (!ended) {
      // A signal ended the run while a terminal's reader still waits for a line.
      std::fflush(nullptr);
      ::_exit(code);
    }
    reader.join();
  }
  return code;
}
