// parse_privmsg_line on realistic tagged lines (lines/s), and the listener's
// handling of one message with 50 cached custom commands, the default hooks
// and no chat connection to write to (ns/message): no match, and one match
// whose reply finds no channel.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "commands/chat_commands/chat_commands.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "fw/runtime.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace {

using namespace corvane;

// One raw IRC line in wire order: the tag block, a space, the sender's prefix, the command with
// its channel, then the text. The closing CRLF is kept, so the parser is timed on the line end as
// well.
const std::string kLine =
    "@badge-info=subscriber/14;badges=moderator/1,subscriber/12,glhf-pledge/1;client-nonce=5e3b9c1a0f2d4e6b8a7c;"
    "color=#1E90FF;display-name=SomeViewer_42;emotes=;first-msg=0;flags=;id=8f2b9d34-1c5e-4a7b-9e0f-3d6c2a1b4e5f;"
    "mod=1;returning-chatter=0;room-id=123456789;subscriber=1;tmi-sent-ts=1734270000000;turbo=0;user-id=987654321;"
    "user-type=mod :someviewer_42!someviewer_42@someviewer_42.tmi.twitch.tv PRIVMSG #amy :that play was amazing "
    "lol\r\n";

void ParsePrivmsgLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(twitch_chat::parse_privmsg_line(kLine));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ParsePrivmsgLine);

// The library may call a benchmark function several times while it settles on an iteration count,
// and both listener cases call this. The static's initialiser runs once per process, so the folder
// and the fifty commands are made once, before the first timed loop.
void prepare_commands() {
  static bool done = [] {
    char pattern[] = "/tmp/corvane-chat-bench-XXXXXX";
    // mkdtemp writes the final name over the six X's, so the pattern has to be a writable array
    // and not a string literal.
    std::filesystem::path d = ::mkdtemp(pattern);
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d / ".local/share").c_str(), 1);
    log::set_progress_stream(nullptr);
    twitch_chat::ChatTimings t;
    t.send_backoff = std::chrono::milliseconds(0);
    twitch_chat::set_chat_timings(t);
    std::vector<chat_commands::ChatCommand> commands;
    // Triggers run from !cmd0 to !cmd49.
    for (int i = 0; i < 50; ++i)
      commands.push_back({fmt::format("id-{}", i), fmt::format("!cmd{}", i), "reply", "", 0, 0, true,
                          "2026-01-01T00:00:00+00:00", std::nullopt, 0});
    (void)chat_commands::save_chat_commands(commands).wait();
    return true;
  }();
  (void)done;
}

// Spawns the handler on the runtime and blocks until it has finished; get() also rethrows what the
// coroutine threw. The measured time therefore holds the hop to the runtime and back, and the copy
// of the message made for each call.
void handle(twitch_chat::IrcChatMessage m) {
  boost::asio::co_spawn(fw::Runtime::global().executor(), twitch_chat::handle_chat_message(std::move(m)),
                        boost::asio::use_future)
      .get();
}

void ListenerNoMatch(benchmark::State& state) {
  prepare_commands();
  twitch_chat::IrcChatMessage m{"bob", "just chatting here", std::nullopt, std::nullopt, 0, "bob"};
  for (auto _ : state) handle(m);
  // The rate is value over seconds, then inverted. With 1,000,000 messages in 2 s: 1e-9 * 1e6 / 2
  // = 0.0005, and 1 / 0.0005 gives 2000 ns per message.
  state.counters["ns/message"] = benchmark::Counter(1e-9 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall time, since this thread mostly sleeps in get() while the runtime works; its own CPU time
// would leave the handling out.
BENCHMARK(ListenerNoMatch)->UseRealTime();

void ListenerOneMatch(benchmark::State& state) {
  prepare_commands();
  // The text begins with !cmd2 as well as !cmd25, so the single match depends on the trigger being
  // compared as a whole word.
  twitch_chat::IrcChatMessage m{"bob", "!cmd25 now", std::nullopt, std::nullopt, 0, "bob"};
  for (auto _ : state) handle(m);
  state.counters["ns/message"] = benchmark::Counter(1e-9 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ListenerOneMatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
