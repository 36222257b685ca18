// The chat bot through the headless driver, against the fake Helix and the
// fake chat service: sign-in restore, connect, a custom command, a
// moderator's poll, disconnect; a viewer's line as the pages get it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "commands/settings/settings.hpp"
#include <fmt/format.h>

#include <csignal>
#include <fstream>

#include "support/driver_session.hpp"
#include "support/eventually.hpp"
#include "fakes/youtube_oembed.hpp"
#include "fakes/twitch_helix.hpp"
#include "fakes/twitch_irc.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Amy's saved sign-in, and the driver with its Twitch clients on the fakes.
class DriverChat : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  }
  std::unique_ptr<DriverSession> start_driver(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--endpoint", "twitch_helix=" + helix.helix_url(), "--endpoint",
                                  "twitch_irc=" + irc.url()};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<DriverSession>(CORVANE_DRIVER, root, args,
                                           std::map<std::string, std::string>{{"SSL_CERT_FILE", irc.ca_file()}});
  }
  // Signed in, the chat joined and its sender ready.
  void join_chat(DriverSession& driver) {
    ASSERT_EQ(driver.call("restore_twitch")["ok"]["connected"], true);
    ASSERT_EQ(driver.call("connect_twitch_chat")["ok"]["connected"], true);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
      ready = driver.call("get_chat_bot_status")["ok"]["ready"] == true;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready);
  }
  // The same with its log read, on `home`, oEmbed's client on `oembed`; signed
  // in, the chat joined and its sender ready. `id` counts its calls.
  std::unique_ptr<Interactive> start_read_driver(const std::filesystem::path& home, const std::string& oembed,
                                                 std::map<std::string, std::string> env,
                                                 const std::vector<std::string>& unset, int& id) {
    env["SSL_CERT_FILE"] = irc.ca_file();
    auto driver = std::make_unique<Interactive>(
        CORVANE_DRIVER,
        std::vector<std::string>{"--endpoint", "twitch_helix=" + helix.helix_url(), "--endpoint",
                                 "twitch_irc=" + irc.url(), "--endpoint", "youtube_oembed=" + oembed},
        home_env(home, std::move(env)), unset);
    auto call = [&](const std::string& cmd) { return call_driver(*driver, ++id, cmd); };
    EXPECT_EQ(call("restore_twitch")["ok"]["connected"], true);
    EXPECT_EQ(call("connect_twitch_chat")["ok"]["connected"], true);
    EXPECT_TRUE(eventually([&] { return call("get_chat_bot_status")["ok"]["ready"] == true; }));
    return driver;
  }
  // The window asks for the song the chat asks for too; its reply is not waited for.
  static bool ask_song_from_window(Interactive& driver, int& id) {
    return driver.write_line(json{{"id", ++id},
                                  {"cmd", "add_song_to_queue"},
                                  {"args", {{"url", "https://youtu.be/dQw4w9WgXcQ"}, {"requestedBy", "Amy"}}}}
                                 .dump());
  }
  // A folder for PATH with no programs in it (no yt-dlp: oEmbed is asked at once).
  std::filesystem::path no_programs() {
    const auto bin = root / "no-programs";
    std::filesystem::create_directories(bin);
    return bin;
  }
  fakes::TwitchHelix helix;
  fakes::TwitchIrc irc;
};

TEST_F(DriverChat, CustomCommandPollAndDisconnect) {
  auto session = start_driver();
  auto& driver = *session;
  ASSERT_EQ(driver.call("restore_twitch")["ok"]["connected"], true);
  EXPECT_EQ(driver.call("connect_twitch_chat")["ok"], (json{{"connected", true}, {"channel", "amy"}}));
  auto added = driver.call("add_chat_command", {{"trigger", "hello"},
                                                {"response", "Hi {user} in {channel}"},
                                                {"description", ""},
                                                {"cooldownSeconds", 0},
                                                {"userCooldownSeconds", 0}});
  ASSERT_EQ(added["ok"]["trigger"], "!hello") << added;

  // Connection 0 reads, connection 1 sends, once the sender is ready.
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    ready = driver.call("get_chat_bot_status")["ok"]["ready"] == true;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready);
  irc.deliver("", "bob", "!HELLO there");
  EXPECT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :Hi bob in Amy\r\n"))
      << ::testing::PrintToString(irc.texts(1));

  irc.deliver("badges=moderator/1;display-name=Mo", "mo", "!poll 90 Best snack? | Chips | Popcorn");
  const std::string started =
      "PRIVMSG #amy :🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (90 "
      "seconds)\r\n";
  EXPECT_TRUE(irc.wait_for_text(1, started)) << ::testing::PrintToString(irc.texts(1));
  std::optional<fakes::HelixRecord> poll;
  for (const auto& r : helix.helix_requests())
    if (r.method == "POST" && r.path == "/helix/polls") poll = r;
  ASSERT_TRUE(poll);
  auto body = json::parse(poll->body);
  EXPECT_EQ(body["broadcaster_id"], "1");
  EXPECT_EQ(body["title"], "Best snack?");
  EXPECT_EQ(body["choices"], (json{{{"title", "Chips"}}, {{"title", "Popcorn"}}}));
  EXPECT_EQ(body["duration"], 90);

  EXPECT_EQ(driver.call("disconnect_twitch_chat")["ok"], true);
  EXPECT_EQ(driver.call("get_chat_status")["ok"], (json{{"connected", false}, {"channel", nullptr}}));
  EXPECT_EQ(driver.call("get_chat_bot_status")["ok"],
            (json{{"ready", false}, {"reconnect_count", 0}, {"last_error", nullptr}}));
  // The PASS line is the token's only way out: never in the driver's replies.
  for (const auto& e : driver.events) EXPECT_EQ(e.dump().find("oauth:tok"), std::string::npos) << e;
}

// The event line as written, not as parsed: a chat line's record keeps its
// declaration order on the way to the pages, which a sorting value would lose.
TEST_F(DriverChat, AChatLineReachesThePagesInDeclarationOrder) {
  auto session = start_driver();
  auto& driver = *session;
  ASSERT_EQ(driver.call("restore_twitch")["ok"]["connected"], true);
  ASSERT_EQ(driver.call("set_chat_app_handle"), (json{{"id", 2}, {"ok", nullptr}}));
  ASSERT_EQ(driver.call("connect_twitch_chat")["ok"]["connected"], true);
  ASSERT_TRUE(irc.wait_for_text(0, "JOIN #amy\r\n"));
  irc.deliver("", "bob", "hi there");

  auto chat_line = [&]() -> std::optional<std::string> {
    for (const auto& line : driver.event_lines)
      if (line.starts_with(R"({"event":"chat-message",)")) return line;
    return std::nullopt;
  };
  // Calls until the event has come (a hang check bounds it).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!chat_line() && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(driver.call("get_chat_status")["ok"]["connected"], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(chat_line()) << ::testing::PrintToString(driver.event_lines);
  // The made-up parts (id, time) taken from the line; the rest as written.
  const auto payload = json::parse(*chat_line())["payload"];
  EXPECT_EQ(*chat_line(), R"({"event":"chat-message","payload":{"id":")" + payload["id"].get<std::string>() +
                              R"(","platform":"twitch","username":"bob","message":"hi there","color":"#9146FF",)"
                              R"("timestamp":")" + payload["timestamp"].get<std::string>() + R"(","badges":[]}})");
}

// A restart mid-stream: the lines the run before wrote in the last window
// still count, as they do at the chat service (its window scaled down).
TEST_F(DriverChat, ARestartKeepsTheChatPaceAsTheChatServiceCountsIt) {
  constexpr auto kWindow = std::chrono::milliseconds(20000);
  constexpr std::size_t kLimit = 20;  // an account without a badge
  json steps = json::array();
  for (int i = 1; i <= 16; ++i)
    steps.push_back({{"id", "s" + std::to_string(i)},
                     {"action_type", "send_chat"},
                     {"config", {{"chat_message", "line " + std::to_string(i)}}}});
  const json automation = {{"id", "a1"}, {"enabled", true}, {"name", "Burst"}, {"steps", steps}};
  const std::vector<std::string> pace{"--chat-pace-window", std::to_string(kWindow.count())};
  {
    auto session = start_driver(pace);
    join_chat(*session);
    ASSERT_TRUE(session->call("save_automation", {{"automation", automation}}).contains("ok"));
    ASSERT_EQ(session->call("run_automation", {{"automationId", "a1"}})["ok"], nullptr);
  }  // the driver exits
  ASSERT_EQ(irc.chat_lines().size(), 16u);
  {
    auto session = start_driver(pace);
    join_chat(*session);
    ASSERT_EQ(session->call("run_automation", {{"automationId", "a1"}})["ok"], nullptr);
  }
  const auto lines = irc.chat_lines();
  ASSERT_EQ(lines.size(), 32u);
  // The restart came well inside the window of the first run's lines.
  ASSERT_LT(lines[16].at - lines[0].at, kWindow - std::chrono::milliseconds(5000));
  // No window at the chat service holds more than the limit (a margin for
  // a line's own way to the fake).
  for (std::size_t i = 0; i + kLimit < lines.size(); ++i)
    EXPECT_GE(lines[i + kLimit].at - lines[i].at, kWindow - std::chrono::milliseconds(200)) << i;
}

// An exit mid-stream (the input closed, a termination signal) with song
// requests waiting behind a lookup that does not end, replies waiting for
// the pace and a lookup the window asked for, with no
// log filter given: one line at the default level says what was dropped,
// counting what was taken and not answered, and nothing asks the chat
// service or oEmbed after the exit began; no song is added.
TEST_F(DriverChat, AnExitSaysWhatItDroppedByDefaultAndAsksNobodyAfter) {
  using namespace std::chrono_literals;
  constexpr int kRequests = 3, kHellos = 30;
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "input closed");
    // A home of its own, signed in as Amy: the chat pace of the run before is not this one's.
    const auto run = root / (by_signal ? "signal" : "closed");
    std::filesystem::create_directories(run);
    for (const char* folder : {"home", "data", "config"})
      if (std::filesystem::exists(root / folder))
        std::filesystem::copy(root / folder, run / folder, std::filesystem::copy_options::recursive);
    const auto bin = run / "bin";
    std::filesystem::create_directories(bin);
    const auto starts = run / "lookups";
    {
      // A lookup that never answers: it only ends when the app ends it.
      std::ofstream script(bin / "yt-dlp");
      script << "#!/bin/sh\necho $$ >> '" << starts.string() << "'\nexec sleep 120\n";
    }
    std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
    fakes::FakeYouTubeOEmbed oembed;
    const auto before = irc.chat_lines().size();
    int id = 0;
    const auto started = start_read_driver(run, oembed.url(), {{"PATH", bin.string() + ":" + std::getenv("PATH")}},
                                           {"CORVANE_LOG", "DISPLAY"}, id);
    auto& driver = *started;
    auto call = [&](const std::string& cmd, json args) { return call_driver(driver, ++id, cmd, std::move(args)); };
    ASSERT_TRUE(call("add_chat_command", {{"trigger", "hello"}, {"response", "Hi {user}"}, {"description", ""},
                                          {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}})
                    .contains("ok"));
    for (int i = 0; i < kRequests; ++i) irc.deliver("", "bob", "!sr https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    for (int i = 0; i < kHellos; ++i) irc.deliver("", "viewer" + std::to_string(i), "!hello");
    // Every line taken: the first request in its lookup, the replies the pace lets through written.
    auto listened = [&] {
      (void)driver.wait_line([](const std::string&) { return false; }, 2ms);
      std::size_t n = 0;
      const std::string err = driver.err();
      // The viewers' lines, not the bot's own replies that the chat shows it too.
      for (std::size_t at = err.find("LISTENER received: '!"); at != std::string::npos;
           at = err.find("LISTENER received: '!", at + 1))
        ++n;
      return n;
    };
    ASSERT_TRUE(eventually([&] { return listened() == std::size_t(kRequests + kHellos); }, 30s)) << driver.err();
    auto lookups = [&] {
      std::ifstream in(starts);
      std::size_t n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      return n;
    };
    // The window's own lookup: an input closed behind it no more waits for it than a signal does.
    const std::size_t window_lookups = 1;
    ASSERT_TRUE(ask_song_from_window(driver, id));
    ASSERT_TRUE(eventually([&] { return lookups() == 1 + window_lookups; }, 30s));
    ASSERT_TRUE(eventually([&] { return irc.chat_lines().size() - before == 17; }, 30s));  // the pace's places
    const std::size_t written = irc.chat_lines().size() - before;
    if (by_signal) {
      ASSERT_EQ(::kill(driver.pid(), SIGTERM), 0);
    }
    const auto r = driver.finish(10s);  // the lookup would take 120 s
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(fmt::format("Dropped at exit: {} song requests, {} replies", kRequests, kHellos - written)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("🛑 Ended at exit: yt-dlp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("did not stop within"), std::string::npos) << r.err;
    EXPECT_EQ(irc.chat_lines().size() - before, written);
    EXPECT_EQ(oembed.asked(), std::vector<std::string>{});
    EXPECT_EQ(lookups(), 1 + window_lookups);
    for (const auto& line : irc.chat_lines()) EXPECT_EQ(line.text.find("Added to queue"), std::string::npos);
    for (const auto& file : std::filesystem::recursive_directory_iterator(run))
      if (file.path().filename() == "music_state.json") {
        std::ifstream in(file.path());
        const auto saved = json::parse(in, nullptr, false);
        EXPECT_TRUE(saved.value("queue", json::array()).empty()) << saved;
      }
  }
}

// Song requests whose lookups wait on a service that does not answer (no
// yt-dlp: oEmbed is asked at once), from the chat and from the window: the
// exit ends the requests under way, so the runtime stops within its bound and
// the run ends with its teardown line.
TEST_F(DriverChat, AnExitWhileLookupsWaitOnASilentServiceStopsTheRuntimeInTime) {
  using namespace std::chrono_literals;
  const auto bin = no_programs();
  fakes::FakeYouTubeOEmbed oembed;
  oembed.set_head_delay(10min);
  int id = 0;
  const auto started = start_read_driver(root, oembed.url(),
                                         {{"CORVANE_LOG", "corvane_pro_lib=info"}, {"PATH", bin.string()}}, {"DISPLAY"}, id);
  auto& driver = *started;
  for (int i = 0; i < 3; ++i) irc.deliver("", "bob", "!sr https://youtu.be/dQw4w9WgXcQ");
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(ask_song_from_window(driver, id));
  ASSERT_TRUE(eventually([&] { return oembed.asked().size() == 3; }, 30s));  // one of the chat's, both of the window's
  ASSERT_EQ(::kill(driver.pid(), SIGTERM), 0);
  const auto r = driver.finish(30s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("did not stop within"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("⏱️ Teardown after the exit steps done in "), std::string::npos) << r.err;
  EXPECT_EQ(oembed.asked().size(), 3u);
}

// A song the streamer asked for in the window, its lookup waiting on a
// service that does not answer (no yt-dlp): the exit ends the request, and a
// line at the default level says which request it ended, as for a child.
TEST_F(DriverChat, AnExitSaysByDefaultWhichRequestsItEnded) {
  using namespace std::chrono_literals;
  const auto bin = no_programs();
  fakes::FakeYouTubeOEmbed oembed;
  oembed.set_head_delay(10min);
  int id = 0;
  const auto started = start_read_driver(root, oembed.url(), {{"PATH", bin.string()}}, {"CORVANE_LOG", "DISPLAY"}, id);
  auto& driver = *started;
  ASSERT_TRUE(ask_song_from_window(driver, id));
  ASSERT_TRUE(eventually([&] { return oembed.asked().size() == 1; }, 30s));
  ASSERT_EQ(::kill(driver.pid(), SIGTERM), 0);
  const auto r = driver.finish(30s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("🛑 Ended at exit: the request to 127.0.0.1"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvane::testing
