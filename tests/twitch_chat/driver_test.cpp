// The chat bot through the headless driver, against the fake Helix and the
// fake chat service: sign-in restore, connect, a custom command, a
// moderator's poll, disconnect.
#include <gtest/gtest.h>

#include <thread>

#include "commands/settings/settings.hpp"
#include "support/driver_session.hpp"
#include "fakes/twitch_helix.hpp"
#include "fakes/twitch_irc.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

class DriverChat : public TempHome {};

TEST_F(DriverChat, CustomCommandPollAndDisconnect) {
  fakes::TwitchHelix helix;
  fakes::TwitchIrc irc;
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}));
  DriverSession driver(CORVANE_DRIVER, root,
                       {"--endpoint", "twitch_helix=" + helix.helix_url(), "--endpoint", "twitch_irc=" + irc.url()},
                       {{"SSL_CERT_FILE", irc.ca_file()}});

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

}  // namespace
}  // namespace corvane::testing
