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
#include "support/driver_session.hpp"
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

}  // namespace
}  // namespace corvane::testing
