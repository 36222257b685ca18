// The custom chat commands: matching, cooldowns, placeholders, the recorded
// uses and the interface commands on chat_commands.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/chat_commands/chat_commands.hpp"
#include "commands/settings/settings.hpp"
#include "fw/runtime.hpp"
#include "storage/folders.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "log/print.hpp"

namespace corvane::chat_commands {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

using corvane::testing::eventually;

// Gives each test an empty home, a hand-driven clock and no leftovers from earlier tests. The
// cooldowns and the command cache live in the process, not in the home, so they are cleared
// separately.
class ChatCommands : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    log::set_progress_stream(nullptr);
    clear_cooldowns();
    invalidate_commands_cache();
    // The lambda holds a pointer to this fixture, so TearDown has to uninstall it before the
    // object is destroyed.
    set_cooldown_clock([this] { return now.load(); });
  }
  void TearDown() override {
    EXPECT_TRUE(eventually(uses_recorded));  // no use is written after the home is gone
    set_cooldown_clock(nullptr);
    log::set_progress_stream(stdout);
    TempHome::TearDown();
  }
  ChatCommand add(const std::string& trigger, const std::string& response, std::uint32_t cooldown = 0,
                  std::uint32_t user_cooldown = 0) {
    auto added = add_chat_command(trigger, response, "", cooldown, user_cooldown).wait();
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(added) << added.error();
    // After a failed add the test goes on with an empty command instead of reaching into a missing
    // value.
    return added.value_or(ChatCommand{});
  }
  // Each call is a real use for the commands that match: it starts their cooldowns and records the
  // use. Calling it twice is therefore not the same as calling it once.
  std::vector<std::string> replies(const std::string& message, const std::string& sender = "bob") {
    std::vector<std::string> out;
    for (auto& [reply, id] : match_chat_command(message, sender)) out.push_back(reply);
    return out;
  }
  // Reads the count from the loaded commands. An unknown id also gives 0, so this can be polled.
  std::uint64_t uses(const std::string& id) {
    for (auto& c : load_chat_commands())
      if (c.id == id) return c.use_count;
    return 0;
  }
  // Test time in the seconds of the cooldowns; it moves only when a test adds to it, so no test
  // waits for real.
  std::atomic<std::uint64_t> now{1000};
};

TEST_F(ChatCommands, TriggersMatchWholeWordsWithoutRegardToCase) {
  add("!Hello", "hi");
  // A space ends the trigger word but a tab does not. A blank in front, a longer word or a mere
  // prefix of the trigger keeps the command silent.
  const std::pair<const char*, bool> cases[] = {
      {"!hello", true},       {"!HELLO", true},      {"!hello there", true}, {"!hellothere", false},
      {"!hello\tmore", false}, {" !hello", false},   {"!hel", false},
  };
  for (const auto& [message, fires] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(replies(message).size(), fires ? 1u : 0u);
  }
}

TEST_F(ChatCommands, CooldownsGlobalAndPerViewer) {
  auto global = add("!g", "global", 30, 0);
  EXPECT_EQ(replies("!g").size(), 1u);
  // The use was at 1000 with a cooldown of 30: at 1029 it still holds, and at exactly 1030 the
  // command fires again.
  now += 29;
  EXPECT_TRUE(replies("!g", "carol").empty());  // the global cooldown holds back everyone
  now += 1;
  EXPECT_EQ(replies("!g").size(), 1u);

  add("!u", "user", 0, 60);
  EXPECT_EQ(replies("!u", "Alice").size(), 1u);
  EXPECT_TRUE(replies("!u", "alice").empty());  // one viewer whatever the case
  EXPECT_EQ(replies("!u", "bob").size(), 1u);

  // A refusal by the per-viewer cooldown does not restart the global one.
  add("!both", "both", 10, 100);
  EXPECT_EQ(replies("!both", "dan").size(), 1u);
  now += 10;
  // Dan fired at 1030. At 1040 the global 10 seconds are over but his own 100 are not, so he is
  // refused. Erin asks at the same instant and is answered; had the refusal restarted the global
  // cooldown, she would be held until 1050.
  EXPECT_TRUE(replies("!both", "dan").empty());
  EXPECT_EQ(replies("!both", "erin").size(), 1u);

  add("!free", "free");
  // Zero means no cooldown, so two uses at the same instant both answer.
  EXPECT_EQ(replies("!free").size(), 1u);
  EXPECT_EQ(replies("!free").size(), 1u);
}

TEST_F(ChatCommands, PlaceholdersAndSharedTriggers) {
  add("!so", "Hi {user} in {channel}, {User} stays");
  add("!so", "second");
  // Commands may share a trigger, and then both reply in the order they were added. Placeholders
  // are matched with their case, and without stored Twitch settings the plain word "channel" fills
  // in.
  EXPECT_EQ(replies("!so", "Bob"), (std::vector<std::string>{"Hi Bob in channel, {User} stays", "second"}));
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "streamer"}).wait());
  clear_cooldowns();
  EXPECT_EQ(replies("!so", "Bob")[0], "Hi Bob in streamer, {User} stays");
}

TEST_F(ChatCommands, AUseIsRecordedAndADisabledCommandNeverFires) {
  auto command = add("!x", "y");
  EXPECT_EQ(replies("!x").size(), 1u);
  // The use is written in the background after the reply is given, so the count has to be polled.
  ASSERT_TRUE(eventually([&] { return uses(command.id) == 1; }));
  EXPECT_TRUE(load_chat_commands()[0].last_used.has_value());
  auto disabled = update_chat_command(command.id, "x", "y", "", 0, 0, false).wait();
  ASSERT_TRUE(disabled);
  // An update replaces the editable fields only: the count and the creation time of the stored
  // command carry over.
  EXPECT_EQ(disabled->use_count, 1u);
  EXPECT_EQ(disabled->created_at, command.created_at);
  EXPECT_TRUE(replies("!x").empty());
}

TEST_F(ChatCommands, AUseAndAnAddAtOnceKeepBoth) {
  auto first = add("!a", "a");
  for (int round = 0; round < 20; ++round) {
    now += 1;
    // If either side wrote back a stale copy of the file, a use or an added command would be lost.
    // Hence the exact totals below: 20 uses, and 1 + 20 = 21 commands.
    EXPECT_EQ(replies("!a").size(), 1u);  // records a use on the blocking pool ...
    add("!n" + std::to_string(round), "n");  // ... while an add rewrites the file
  }
  ASSERT_TRUE(eventually([&] { return uses(first.id) == 20; }));
  EXPECT_EQ(load_chat_commands().size(), 21u);
}

TEST_F(ChatCommands, AnUnreadableFileSurvivesAnAdd) {
  std::filesystem::create_directories(home_file("").parent_path());
  std::ofstream(home_file("chat_commands.json")) << "{\"commands\": [";
  auto added = add_chat_command("!x", "y", "", 0, 0).wait();
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("Failed to parse commands file: ")) << added.error();
  // The broken file must stay byte for byte, because an add that began from an empty list would
  // wipe out every command in it.
  EXPECT_EQ(slurp(home_file("chat_commands.json")), "{\"commands\": [");
  // Listing is more lenient than adding: the same file gives an empty list and no error.
  EXPECT_TRUE(get_chat_commands()->empty());
}

TEST_F(ChatCommands, InterfaceCommands) {
  // Blanks around the trigger are trimmed and a missing "!" is put in front, while the case is
  // stored as typed.
  const std::pair<const char*, const char*> triggers[] = {{"hello", "!hello"}, {"!howdy", "!howdy"}, {" Hi ", "!Hi"}, {"yo", "!yo"}};
  for (const auto& [given, stored] : triggers) EXPECT_EQ(add(given, "r").trigger, stored);
  auto last = add("!last", "r");
  EXPECT_TRUE(last.enabled);
  EXPECT_EQ(last.use_count, 0u);
  EXPECT_FALSE(last.last_used);
  ASSERT_EQ(last.id.size(), 36u);
  EXPECT_EQ(last.id[14], '4');
  EXPECT_EQ(get_chat_commands()->back(), last);

  // Snapshot for the two refusals below, since an unknown id must not cause even a rewrite of the
  // file.
  const std::string before = slurp(home_file("chat_commands.json"));
  EXPECT_EQ(update_chat_command("nope", "t", "r", "", 0, 0, true).wait().error(), "Command not found: nope");
  EXPECT_EQ(delete_chat_command("nope").wait().error(), "Command not found: nope");
  EXPECT_EQ(slurp(home_file("chat_commands.json")), before);

  EXPECT_TRUE(delete_chat_command(last.id).wait());
  EXPECT_TRUE(replies("!last").empty());
  // Four triggers from the table plus "!last" make five, less the one deleted.
  EXPECT_EQ(get_chat_commands()->size(), 4u);
}

}  // namespace
}  // namespace corvane::chat_commands
