// The reading connection, the sender and the listener against the fake chat
// service and the fake Helix, with every delay scaled down.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/background.hpp"
#include "chat_bot_fixture.hpp"
#include "commands/twitch_chat/task_line.hpp"
#include "storage/files.hpp"
#include "commands/chat_commands/chat_commands.hpp"
#include "commands/chat_commands/music_command.hpp"
#include "commands/music/music.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/chat_polls.hpp"
#include "commands/watch_together/watch_together.hpp"
#include "fakes/youtube_oembed.hpp"
#include "log_lines.hpp"
#include "support/held_disk.hpp"
#include "net/irc_connection.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
void install_watch_step();
namespace {

using namespace chat_testing;
using namespace std::chrono_literals;

TEST_F(ChatBot, SignsInWithFourLinesAndStoresEveryChatLine) {
  auto status = connect();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (ChatStatus{true, "amy"}));
  auto lines = irc.texts(0);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"CAP REQ :twitch.tv/tags twitch.tv/commands\r\n", "PASS oauth:tok\r\n",
                                      "NICK amy\r\n", "JOIN #amy\r\n"}));
  EXPECT_EQ(*connect(), (ChatStatus{true, "amy"}));  // already connected: nothing opened
  EXPECT_EQ(printed_count("ℹ️ Twitch chat already connected, skipping"), 1u);

  irc.deliver("badges=subscriber/3;color=;display-name=Bobby", "bob", "  hello there  ");
  ASSERT_TRUE(eventually([&] { return stored_messages().size() == 1; }));
  auto m = stored_messages()[0];
  EXPECT_EQ(m.platform, "twitch");
  EXPECT_EQ(m.username, "Bobby");
  EXPECT_EQ(m.message, "hello there");
  EXPECT_EQ(m.color, "#9146FF");
  EXPECT_EQ(m.id.size(), 36u);

  irc.send_raw("PING :whatever\r\n", 0);
  EXPECT_TRUE(irc.wait_for_text(0, "PONG :tmi.twitch.tv\r\n"));
  EXPECT_EQ(irc.count_text(0, "PONG :tmi.twitch.tv\r\n"), 1u);
  EXPECT_EQ(printed().find("oauth:tok"), std::string::npos);  // the PASS line is never printed
}

TEST_F(ChatBot, SignInFailuresAreRejected) {
  sign_in(std::nullopt);
  EXPECT_EQ(connect().error(), "Not authenticated with Twitch");
  sign_in("wrong");
  EXPECT_EQ(connect().error(), "Twitch chat sign-in failed: Login authentication failed");
  sign_in("tok");
  irc.mute_sign_in(true);
  auto t = chat_timings();
  const auto welcome_wait = std::exchange(t.welcome_wait, 300ms);
  set_chat_timings(t);
  EXPECT_EQ(connect().error(), "Twitch chat sign-in failed: no welcome from the chat service");
  t.welcome_wait = welcome_wait;
  set_chat_timings(t);
  irc.mute_sign_in(false);
  sign_in("tok with space");
  EXPECT_EQ(connect().error(), "Twitch chat sign-in failed: the token or login holds a blank or a line break");
  sign_in("tok");
  net::set_endpoint(kIrcEndpoint, "ircs://127.0.0.1:1");
  auto refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to connect to Twitch IRC: ")) << refused.error();
  net::set_endpoint(kIrcEndpoint, irc.url());
  EXPECT_TRUE(connect());  // the next connect proceeds normally
  EXPECT_EQ(run(get_chat_status())->connected, true);
}

TEST_F(ChatBot, ADisconnectEndsTheOldReaderSoEachLineIsStoredOnce) {
  ASSERT_TRUE(connect());
  EXPECT_EQ(*run(disconnect_twitch_chat()), true);
  EXPECT_EQ(*run(get_chat_status()), (ChatStatus{false, std::nullopt}));
  ASSERT_TRUE(irc.wait_until([&] { return !irc.is_open(0); }));
  ASSERT_TRUE(connect());
  irc.deliver("", "bob", "once");
  irc.deliver("", "bob", "marker");
  ASSERT_TRUE(eventually([&] { return stored_messages().size() >= 2; }));
  auto all = stored_messages();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message, "once");
}

TEST_F(ChatBot, TheReaderEndsWithTheConnectionAndKeepsTheChannel) {
  ASSERT_TRUE(connect());
  irc.send_raw("bad \xFF line\r\n", 0);  // invalid UTF-8 does not end the reader
  irc.deliver("", "bob", "still here");
  ASSERT_TRUE(eventually([&] { return stored_messages().size() == 1; }));
  irc.finish(0);
  ASSERT_TRUE(eventually([] { return !run(get_chat_status())->connected; }));
  EXPECT_EQ(*run(get_chat_status()), (ChatStatus{false, "amy"}));
}

TEST_F(ChatBot, TheSenderSignsInAsTheBotOnlyWhenHelixAcceptsItsToken) {
  struct Case {
    const char* name;
    bool bot_stored;
    bool helix_knows_bot;
    bool helix_down;
    const char* nick;
  };
  const Case cases[] = {
      {"no bot", false, false, false, "NICK amy\r\n"},
      {"bot accepted", true, true, false, "NICK botty\r\n"},
      {"bot refused (401)", true, false, false, "NICK amy\r\n"},
      {"Helix down", true, true, true, "NICK amy\r\n"},
  };
  helix.add_user("bottok", {"2", "botty", "Botty", ""});
  irc.accept_token("bottok", "botty");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bot_stored) { ASSERT_TRUE(settings::store_twitch_bot_settings({c.helix_knows_bot ? "bottok" : "oldbot", "2", "Botty"}).wait()); }
    else { ASSERT_TRUE(settings::clear_twitch_bot_settings().wait()); }
    net::set_endpoint(twitch::kHelixEndpoint, c.helix_down ? "http://127.0.0.1:1" : helix.helix_url());
    const std::size_t before = irc.connection_count();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(sender_ready());
    ASSERT_TRUE(irc.wait_until([&] { return irc.texts(before + 1).size() == 3; }));
    auto sender_lines = irc.texts(before + 1);
    EXPECT_EQ(sender_lines[1], c.nick);
    EXPECT_EQ(sender_lines[2], "JOIN #amy\r\n");
    disconnect_chat();
  }
}

TEST_F(ChatBot, AfterADropTheNextSendReconnectsFirstAndTheLineArrivesOnce) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  irc.finish(1);
  ASSERT_TRUE(eventually([] { return !run(get_chat_bot_status())->ready; }));
  run(send_chat_line("after the drop", ChatCause::streamer));
  ASSERT_TRUE(irc.wait_until([&] { return irc.connection_count() == 3; }));
  EXPECT_TRUE(irc.wait_for_text(2, "PRIVMSG #amy :after the drop\r\n"));
  EXPECT_EQ(irc.count_text(2, "PRIVMSG #amy :after the drop\r\n"), 1u);
  EXPECT_EQ(irc.count_text(1, "PRIVMSG #amy :after the drop\r\n"), 0u);
  EXPECT_EQ(*run(get_chat_bot_status()), (ChatBotStatus{true, 0, std::nullopt}));
}

TEST_F(ChatBot, OutsideTextBecomesOneLineOfAtMost500Characters) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  run(send_chat_line("a\r\nPRIVMSG #amy :evil", ChatCause::streamer));
  run(send_chat_line(std::string(600, 'x'), ChatCause::streamer));
  ASSERT_TRUE(irc.wait_until([&] { return irc.texts(1).size() == 5; }));
  auto lines = irc.texts(1);
  EXPECT_EQ(lines[3], "PRIVMSG #amy :a  PRIVMSG #amy :evil\r\n");
  EXPECT_EQ(lines[4], "PRIVMSG #amy :" + std::string(500, 'x') + "\r\n");
}

TEST_F(ChatBot, WithoutAChannelASendGivesUpAfterFiveAttempts) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  disconnect_chat();  // the account stays chosen: a reconnect of the chat may bring the channel back
  run(send_chat_line("nobody", ChatCause::streamer));
  EXPECT_EQ(printed_count("⚠️ Chat writer not ready"), 5u);
  EXPECT_EQ(run(get_chat_bot_status())->last_error, "Failed after 5 attempts: nobody");
  EXPECT_EQ(run(reconnect_chat_sender_with_bot(*state)).value(), false);
}

TEST_F(ChatBot, WithoutATwitchAccountASendSaysToSignInAndRecordsNoFailure) {
  run(send_chat_line("nobody", ChatCause::streamer));
  EXPECT_EQ(printed_count("💬 Chat bot: not signed in to Twitch, so this message was not sent (sign in with Twitch to let "
                          "the bot write in chat): nobody"),
            1u);
  EXPECT_EQ(printed_count("⚠️ Chat writer not ready"), 0u);
  EXPECT_EQ(printed_count("CRITICAL"), 0u);
  const auto status = run(get_chat_bot_status());
  EXPECT_FALSE(status->ready);
  EXPECT_EQ(status->last_error, std::nullopt);
}

// The PRIVMSG lines the sender wrote, with the time the fake read each.
std::vector<fakes::IrcLine> sent_lines(const fakes::TwitchIrc& irc) {
  std::vector<fakes::IrcLine> out;
  for (auto& l : irc.lines(1))
    if (l.text.starts_with("PRIVMSG ")) out.push_back(l);
  return out;
}

// Lines (the streamer's unless told), started in this order: on one strand
// each queues its line before the next one starts, and all are queued on return.
std::vector<std::future<std::expected<void, std::string>>> send_in_order(const std::vector<std::string>& texts,
                                                                         ChatCause cause = ChatCause::streamer) {
  auto strand = boost::asio::make_strand(fw::Runtime::global().executor());
  std::vector<std::future<std::expected<void, std::string>>> sent;
  for (const auto& t : texts)
    sent.push_back(boost::asio::co_spawn(strand, send_chat_line(t, cause), boost::asio::use_future));
  boost::asio::post(strand, boost::asio::use_future).get();
  return sent;
}

std::vector<std::string> texts_of(const std::vector<fakes::IrcLine>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(l.text);
  return out;
}

class ChatPace : public ChatBot {
 protected:
  static constexpr auto kWindow = 2000ms;
  void SetUp() override {
    ChatBot::SetUp();
    ChatTimings t = chat_timings();
    t.pace_window = kWindow;
    t.pace_limit = 2;
    t.pace_limit_moderator = 4;
    t.pace_margin = 0ms;  // the tests of the margin and the reserved places set their own
    t.pace_reserved = t.pace_reserved_moderator = 0;
    set_chat_timings(t);
  }
  void start() {
    ASSERT_TRUE(connect());
    ASSERT_TRUE(sender_ready());
  }
  // Four places a window far longer than the streamer's line may wait, one of them the streamer's alone.
  void start_keeping_one_place_of_four() {
    ChatTimings t = chat_timings();
    t.pace_window = 20s;
    t.pace_limit = 4;
    t.pace_reserved = 1;
    set_chat_timings(t);
    start();
  }
  // A burst of the streamer's lines: `limit` go out together, the next waits
  // for the window (replies that wait that long are dropped).
  void expect_pace(std::size_t limit) {
    std::vector<std::string> texts;
    for (std::size_t i = 1; i <= limit + 2; ++i) texts.push_back("pace " + std::to_string(i));
    auto sent = send_in_order(texts);
    ASSERT_TRUE(irc.wait_until([&] { return sent_lines(irc).size() == limit + 2; }, 30s));
    const auto lines = sent_lines(irc);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].text, "PRIVMSG #amy :pace " + std::to_string(i + 1) + "\r\n");
    EXPECT_LT(lines[limit - 1].at - lines[0].at, kWindow);
    // The first line reaches the fake a little after it counted: a margin for that.
    EXPECT_GE(lines[limit].at - lines[0].at, kWindow - 200ms);
    EXPECT_GE(lines[limit + 1].at - lines[1].at, kWindow - 200ms);
  }
};

TEST_F(ChatPace, AnAccountWithoutABadgeSendsAtTheLowerPace) {
  start();  // the USERSTATE after JOIN names no badge
  expect_pace(2);
}

TEST_F(ChatPace, TheBroadcasterOrAModeratorSendsAtTheHigherPace) {
  irc.set_badges("amy", "broadcaster/1");  // in the USERSTATE after JOIN and on amy's own lines
  start();
  irc.deliver("", "bob", "after the state line");
  ASSERT_TRUE(eventually([&] { return stored_messages().size() == 1; }));
  expect_pace(4);
}

TEST_F(ChatPace, AStateLineThatTakesTheBadgeAwayLowersThePace) {
  irc.set_badges("amy", "moderator/1");
  start();
  irc.set_badges("amy", "");
  irc.send_raw("@badge-info=;badges=;mod=0 :tmi.twitch.tv USERSTATE #amy\r\n", 0);
  irc.deliver("", "bob", "after the state line");
  ASSERT_TRUE(eventually([&] { return stored_messages().size() == 1; }));
  expect_pace(2);
}

TEST_F(ChatPace, ALineWaitingForAPlaceGoesOnceAStateLineRaisesThePace) {
  ChatTimings t = chat_timings();
  t.pace_window = 20s;  // far longer than the line may wait once the pace is raised
  set_chat_timings(t);
  start();
  for (int i = 1; i <= 3; ++i) queue_chat_line("reply " + std::to_string(i), ChatCause::viewer_command);
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :reply 2\r\n"));
  EXPECT_FALSE(irc.wait_for_text(1, "PRIVMSG #amy :reply 3\r\n", 1, 300ms));
  irc.send_raw("@badge-info=;badges=moderator/1;mod=1 :tmi.twitch.tv USERSTATE #amy\r\n", 0);
  EXPECT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :reply 3\r\n", 1, 3s));
}

TEST_F(ChatPace, TheStreamersLineGoesOutWithinOneWindowWhateverTheRepliesAhead) {
  start();
  for (int i = 1; i <= 40; ++i) queue_chat_line("reply " + std::to_string(i), ChatCause::viewer_command);
  // The first window's two replies are out; 38 wait for the next one.
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :reply 2\r\n"));
  const auto sent_at = std::chrono::steady_clock::now();
  auto automation = send_in_order({"scene change!"});
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :scene change!\r\n", 1, 60s));
  const auto lines = sent_lines(irc);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, "PRIVMSG #amy :scene change!\r\n");
  // Its turn comes when the window frees a place; a second for the write on a loaded machine.
  EXPECT_LT(lines[2].at - sent_at, kWindow + 1s);
  EXPECT_TRUE(automation[0].get());
}

TEST_F(ChatPace, NoWindowAtTheChatServiceHoldsMoreThanTheLimitOverALinkWhoseDelayVaries) {
  ChatTimings t = chat_timings();
  t.pace_margin = 600ms;
  set_chat_timings(t);
  start();
  // Every third line is held 300 ms on its way: the first of each window.
  irc.delay_lines({300ms, 0ms, 0ms});
  std::vector<std::string> texts;
  for (int i = 1; i <= 6; ++i) texts.push_back("line " + std::to_string(i));
  auto sent = send_in_order(texts);
  for (auto& f : sent) EXPECT_TRUE(f.get());
  ASSERT_TRUE(irc.wait_until([&] { return sent_lines(irc).size() == 6; }));
  const auto lines = sent_lines(irc);
  // As the chat service received them: no window holds three lines.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_GE(lines[i + 2].at - lines[i].at, kWindow) << i;
}

TEST_F(ChatPace, AfterABurstOfRepliesTheStreamersLineTakesAPlaceKeptForIt) {
  start_keeping_one_place_of_four();
  for (int i = 1; i <= 10; ++i) queue_chat_line("reply " + std::to_string(i), ChatCause::viewer_command);
  // The replies have taken every place they may: three of four.
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :reply 3\r\n"));
  EXPECT_FALSE(irc.wait_for_text(1, "PRIVMSG #amy :reply 4\r\n", 1, 500ms)) << "the fourth place is the streamer's";
  const auto sent_at = std::chrono::steady_clock::now();
  auto automation = send_in_order({"scene change!"});
  EXPECT_TRUE(automation[0].get());
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :scene change!\r\n"));
  const auto lines = sent_lines(irc);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].text, "PRIVMSG #amy :scene change!\r\n");
  EXPECT_LT(lines[3].at - sent_at, 3s);
}

TEST_F(ChatPace, RepliesAreBoundedAndTooLateOnesDropped) {
  ChatTimings t = chat_timings();
  t.pace_limit = 1;
  t.reply_queue_limit = 2;
  set_chat_timings(t);
  start();
  queue_chat_line("r1", ChatCause::viewer_command);
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :r1\r\n"));
  // r1 took the window; two replies may wait, so r4 pushes r2 out.
  for (const char* r : {"r2", "r3", "r4"}) queue_chat_line(r, ChatCause::viewer_command);
  EXPECT_EQ(printed_count("⚠️ [Chat] Too many chat replies waiting for Twitch's rate limit (2 waiting): dropped the "
                          "reply 'r2'"),
            1u);
  auto typed = send_in_order({"typed"});
  EXPECT_TRUE(typed[0].get());  // ahead of r3 and r4, in the next window
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :typed\r\n"));
  // r3 and r4 have waited two windows by their turn: an answer that late is not sent.
  ASSERT_TRUE(eventually([&] { return printed_count("waited longer than 2 s for Twitch's rate limit") == 2; }, 30s));
  EXPECT_EQ(printed_count("⚠️ [Chat] A chat reply waited longer than 2 s for Twitch's rate limit: dropped the reply 'r3'"), 1u);
  EXPECT_EQ(printed_count("dropped the reply 'r4'"), 1u);
  EXPECT_EQ(texts_of(sent_lines(irc)), (std::vector<std::string>{"PRIVMSG #amy :r1\r\n", "PRIVMSG #amy :typed\r\n"}));
}

TEST_F(ChatPace, TheStreamersLinesAreBoundedAndADroppedOneTellsItsCaller) {
  ChatTimings t = chat_timings();
  t.pace_limit = 1;
  t.own_queue_limit = 2;
  set_chat_timings(t);
  start();
  // A burst of hook lines: the first takes the window, two may wait, and
  // each line past them pushes out the oldest waiting one.
  auto first = send_in_order({"thanks 1"});
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :thanks 1\r\n"));
  auto sent = send_in_order({"thanks 2", "thanks 3", "thanks 4", "thanks 5"});
  const std::string dropped = "Chat line not sent: too many of the streamer's chat lines were waiting for Twitch's rate limit";
  using Sent = std::expected<void, std::string>;
  for (int i : {0, 1}) EXPECT_EQ(sent[i].get(), Sent(std::unexpect, dropped)) << i;
  for (int i : {2, 3}) EXPECT_TRUE(sent[i].get()) << i;
  EXPECT_TRUE(first[0].get());
  EXPECT_EQ(printed_count("⚠️ [Chat] Too many of the streamer's chat lines waiting for Twitch's rate limit (2 waiting): "
                          "dropped 'thanks 2'"),
            1u);
  EXPECT_EQ(printed_count("dropped 'thanks 3'"), 1u);
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :thanks 5\r\n"));
  EXPECT_EQ(texts_of(sent_lines(irc)), (std::vector<std::string>{"PRIVMSG #amy :thanks 1\r\n", "PRIVMSG #amy :thanks 4\r\n",
                                                                 "PRIVMSG #amy :thanks 5\r\n"}));
}

// A cause left unsaid (the zero value) takes no road: the line is refused and
// said, and what follows goes out as usual.
TEST_F(ChatPace, ALineWhoseCauseIsLeftUnsaidIsRefused) {
  start();
  auto unsaid = send_in_order({"who am I"}, ChatCause{});
  using Sent = std::expected<void, std::string>;
  EXPECT_EQ(unsaid[0].get(), Sent(std::unexpect, "Chat line not sent: nothing said who set it off"));
  queue_chat_line("who asked", ChatCause{});
  auto after = send_in_order({"after"});
  EXPECT_TRUE(after[0].get());
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :after\r\n"));
  EXPECT_EQ(texts_of(sent_lines(irc)), (std::vector<std::string>{"PRIVMSG #amy :after\r\n"}));
  EXPECT_TRUE(eventually([&] { return printed_count("Chat line not sent: nothing said who set it off: 'who") == 2u; }));
}

TEST_F(ChatPace, ALineHeldUpOnItsWayStillCountsFromItsWrite) {
  start();
  irc.finish(1);
  ASSERT_TRUE(eventually([] { return !run(get_chat_bot_status())->ready; }));
  // The reconnect that carries o1 pauses after its JOIN for half a window:
  // the line the pacer let go is held on its way, and a place counted from
  // then would still be taken when o2's turn comes.
  ChatTimings t = chat_timings();
  t.after_join = kWindow / 2;
  set_chat_timings(t);
  auto sent = send_in_order({"o1", "o2", "o3", "o4"});
  ASSERT_TRUE(eventually([&] { return printed_count("⚠️ Chat writer not ready (attempt 1)") == 1; }));
  for (auto& f : sent) EXPECT_TRUE(f.get());
  ASSERT_EQ(irc.connection_count(), 3u);
  std::vector<fakes::IrcLine> lines;
  ASSERT_TRUE(irc.wait_for_text(2, "PRIVMSG #amy :o4\r\n"));  // written is not yet read by the fake
  for (auto& l : irc.lines(2))
    if (l.text.starts_with("PRIVMSG ")) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  // As the chat service received them: no window holds more than two lines
  // (a margin for the write's own way to the fake), and o2 takes the place
  // left beside o1 at once: the wait for the connection took none.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_GE(lines[i + 2].at - lines[i].at, kWindow - 200ms) << i;
  EXPECT_LT(lines[1].at - lines[0].at, kWindow / 4);
}

// A write that fails once its bytes went out (its time ran out after the
// chat service read it) is retried: the service has the line twice, and the
// pace counts both.
TEST_F(ChatPace, ARetriedWriteCountsAsTheChatServiceSeesIt) {
  start();
  struct FailFirstLine {
    FailFirstLine() {
      net::testing::set_irc_write_hook([fail = std::make_shared<std::atomic<bool>>(true)](std::string_view line) {
        return line.starts_with("PRIVMSG ") && fail->exchange(false) ? std::optional<std::string>("timed out writing")
                                                                    : std::nullopt;
      });
    }
    ~FailFirstLine() { net::testing::set_irc_write_hook(nullptr); }
  } failing;
  for (auto& f : send_in_order({"retried", "next"})) EXPECT_TRUE(f.get());
  ASSERT_TRUE(irc.wait_until([&] { return irc.chat_lines().size() == 3; }));
  const auto lines = irc.chat_lines();
  EXPECT_EQ(texts_of(lines), (std::vector<std::string>{"PRIVMSG #amy :retried\r\n", "PRIVMSG #amy :retried\r\n",
                                                       "PRIVMSG #amy :next\r\n"}));
  EXPECT_EQ(printed_count("❌ Failed to send chat message (attempt 1): timed out writing"), 1u);
  EXPECT_GE(lines[2].at - lines[0].at, kWindow - 200ms);
}

// A viewer's event line whose write failed waits for a place of its road to
// try again: the streamer's line meanwhile takes a place kept for it.
TEST_F(ChatPace, AViewersEventLineWaitingToRetryLetsTheStreamersLineGoFirst) {
  start_keeping_one_place_of_four();
  struct FailThird {
    FailThird() {
      net::testing::set_irc_write_hook([](std::string_view line) {
        return line == "PRIVMSG #amy :thanks 3\r\n" ? std::optional<std::string>("timed out writing") : std::nullopt;
      });
    }
    ~FailThird() { net::testing::set_irc_write_hook(nullptr); }
  } failing;
  auto thanks = send_in_order({"thanks 1", "thanks 2", "thanks 3"}, ChatCause::viewer_event);
  // Three writes took the three places of viewers' events; the retry waits.
  ASSERT_TRUE(eventually([&] { return printed_count("🔄 Attempting to reconnect chat sender...") == 1; }));
  auto own = send_in_order({"scene change!"});
  ASSERT_EQ(own[0].wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(own[0].get());
  ASSERT_TRUE(irc.wait_until([&] { return irc.chat_lines().size() == 4; }));
  EXPECT_EQ(texts_of(irc.chat_lines()),
            (std::vector<std::string>{"PRIVMSG #amy :thanks 1\r\n", "PRIVMSG #amy :thanks 2\r\n",
                                      "PRIVMSG #amy :thanks 3\r\n", "PRIVMSG #amy :scene change!\r\n"}));
}

// The sign-out hook's steps, then a sign-in: a new reading connection and sender.
class ChatAccount : public ChatPace {
 protected:
  void sign_out() {
    disconnect_chat();
    forget_sender_credentials();
  }
  void sign_in_again() {
    const std::size_t before = irc.connection_count();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(irc.wait_until([&] { return irc.connection_count() >= before + 2; }));
    ASSERT_TRUE(sender_ready());
  }
  // No window at the chat service holds more than `limit` of the lines (a
  // margin for a line's own way to the fake).
  void expect_no_window_over(std::size_t limit, std::size_t lines_wanted) {
    ASSERT_TRUE(irc.wait_until([&] { return irc.chat_lines().size() == lines_wanted; }, 30s));
    const auto lines = irc.chat_lines();
    for (std::size_t i = 0; i + limit < lines.size(); ++i)
      EXPECT_GE(lines[i + limit].at - lines[i].at, kWindow - 200ms) << i;
  }
};

TEST_F(ChatAccount, ASignOutAndSignInWithinAWindowKeepThePace) {
  start();
  for (auto& f : send_in_order({"before 1", "before 2"})) EXPECT_TRUE(f.get());
  sign_out();
  sign_in_again();
  for (auto& f : send_in_order({"after 1", "after 2"})) EXPECT_TRUE(f.get());
  expect_no_window_over(2, 4);
}

TEST_F(ChatAccount, ARestartWithinAWindowCountsTheStoredWrites) {
  start();
  for (auto& f : send_in_order({"before 1", "before 2"})) EXPECT_TRUE(f.get());
  sign_out();
  ASSERT_EQ(storage::drain_writes(), std::vector<std::string>{});
  reset_chat_sender();  // what a new process knows: the stored pace only
  sign_in_again();
  for (auto& f : send_in_order({"after 1", "after 2"})) EXPECT_TRUE(f.get());
  expect_no_window_over(2, 4);
}

// The pace is written at each line: a full disk under a busy bot is said
// once when its writes start failing and once when it is written again.
TEST_F(ChatAccount, AFullDiskUnderTheBotIsSaidWhenThePaceStartsFailingAndWhenItIsWrittenAgain) {
  ChatTimings t = chat_timings();
  t.pace_limit = t.pace_limit_moderator = 100;
  set_chat_timings(t);
  start();
  ASSERT_EQ(storage::drain_writes(), std::vector<std::string>{});
  corvane::testing::LogLines storage_log("corvane_pro_lib::commands::settings");
  const auto pace = storage::app_data_file("chat_pace.json", "Failed to create data directory: {}").value().string();
  {
    corvane::testing::HeldDisk disk;
    disk.fill();
    disk.release();
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back("full " + std::to_string(i));
    for (auto& f : send_in_order(texts, ChatCause::viewer_command)) EXPECT_TRUE(f.get());
    ASSERT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  for (auto& f : send_in_order({"written again"})) EXPECT_TRUE(f.get());
  ASSERT_EQ(storage::drain_writes(), std::vector<std::string>{});
  EXPECT_EQ(storage_log.count_at(spdlog::level::err, "Could not write " + pace), 1);
  EXPECT_EQ(storage_log.count_at(spdlog::level::warn, "Wrote " + pace + " again"), 1);
  EXPECT_EQ(storage_log.count(pace), 2);
}

TEST_F(ChatAccount, AStoredPaceThatCannotBeReadHoldsTheFirstLineAWindow) {
  auto stored = storage::app_data_file("chat_pace.json", "Failed to create data directory: {}");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(storage::write_text_file(*stored, "{").wait());
  reset_chat_sender();
  start();
  const auto asked = std::chrono::steady_clock::now();
  for (auto& f : send_in_order({"first"})) EXPECT_TRUE(f.get());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kWindow - 200ms);
}

// Stored times out of any clock's range: one ahead counts as now, one long
// gone is forgotten, another account's holds nobody else.
TEST_F(ChatAccount, StoredTimesOutOfRangeCountAsTheyMean) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    std::string accounts;
    bool waits;
  };
  const Case cases[] = {
      {R"({"amy":[9223372036854775807,9223372036854775807]})", true},
      {R"({"amy":[18446744073709551615,18446744073709551615]})", true},
      {R"({"amy":[-9223372036854775808,-9223372036854775807]})", false},
      {fmt::format(R"({{"bob":[{0},{0}]}})", now_ms), false},
  };
  auto stored = storage::app_data_file("chat_pace.json", "Failed to create data directory: {}");
  ASSERT_TRUE(stored);
  start();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounts);
    ASSERT_TRUE(storage::write_text_file(*stored, R"({"accounts":)" + c.accounts + "}").wait());
    reset_chat_sender();
    const auto asked = std::chrono::steady_clock::now();
    for (auto& f : send_in_order({"line " + std::to_string(++n)})) EXPECT_TRUE(f.get());
    const auto took = std::chrono::steady_clock::now() - asked;
    if (c.waits) EXPECT_GE(took, kWindow - 200ms);
    else EXPECT_LT(took, kWindow - 200ms);
  }
}

TEST_F(ChatAccount, LinesQueuedForAnAccountAreDroppedWhenItSignsOut) {
  corvane::testing::LogLines log("corvane_pro_lib::commands::twitch_chat");
  start();
  for (auto& f : send_in_order({"sent 1", "sent 2"})) EXPECT_TRUE(f.get());
  // The window is full: these wait for the account that is signing out.
  auto waiting = send_in_order({"hook line"}, ChatCause::viewer_event);
  auto own = send_in_order({"own line"});
  queue_chat_line("a reply", ChatCause::viewer_command);
  sign_out();
  using Sent = std::expected<void, std::string>;
  EXPECT_EQ(waiting[0].get(), Sent(std::unexpect, "Chat line not sent: the chat account changed"));
  EXPECT_EQ(own[0].get(), Sent(std::unexpect, "Chat line not sent: the chat account changed"));
  EXPECT_EQ(log.count("[Chat] The chat account changed: dropped 3 chat lines queued for the account before"), 1);
  sign_in_again();
  for (auto& f : send_in_order({"marker"})) EXPECT_TRUE(f.get());
  ASSERT_TRUE(irc.wait_until([&] { return irc.chat_lines().size() >= 3; }));  // written is not yet read by the fake
  EXPECT_EQ(texts_of(irc.chat_lines()), (std::vector<std::string>{"PRIVMSG #amy :sent 1\r\n", "PRIVMSG #amy :sent 2\r\n",
                                                                     "PRIVMSG #amy :marker\r\n"}));
}

// Another account signs in without a sign-out: the chat joins its channel
// while the sender, still the account before, waits for the bot's check.
TEST_F(ChatAccount, ALineQueuedForOneAccountNeverGoesToTheNextAccountsChannel) {
  start();
  for (auto& f : send_in_order({"sent 1", "sent 2"})) EXPECT_TRUE(f.get());
  auto waiting = send_in_order({"for amy"});  // waits for the window
  ASSERT_TRUE(settings::store_twitch_bot_settings({"bottok", "2", "Botty"}).wait());
  helix.hold_next("GET", "/helix/users");
  disconnect_chat();
  irc.accept_token("bobtok", "bob");
  ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) {
    s.access_token = "bobtok";
    s.user_name = "Bob";
    s.extra_text = "bob";
  }));
  auto opening = boost::asio::co_spawn(fw::Runtime::global().executor(), open_twitch_chat(nullptr, *state),
                                       boost::asio::use_future);
  ASSERT_TRUE(helix.wait_held());
  ASSERT_EQ(waiting[0].wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting[0].get(),
            (std::expected<void, std::string>(std::unexpect, "Chat line not sent: the chat account changed")));
  helix.release_held();
  EXPECT_TRUE(opening.get());
  for (const auto& line : irc.chat_lines()) EXPECT_EQ(line.text.find("for amy"), std::string::npos) << line.text;
}

TEST_F(ChatPace, ViewersEventLinesNeverTakeThePlacesKeptForTheStreamer) {
  ChatTimings t = chat_timings();
  t.pace_window = 30s;  // Twitch's: far longer than the streamer's line may wait
  t.pace_margin = 1s;
  t.pace_limit = 20;
  t.pace_reserved = 3;
  set_chat_timings(t);
  start();
  // "Thanks {user}!" for 30 redemptions: 17 go, 13 wait for the next window.
  std::vector<std::string> thanks;
  for (int i = 1; i <= 30; ++i) thanks.push_back("Thanks viewer" + std::to_string(i) + "!");
  auto hooks = send_in_order(thanks, ChatCause::viewer_event);
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :Thanks viewer17!\r\n"));
  EXPECT_FALSE(irc.wait_for_text(1, "PRIVMSG #amy :Thanks viewer18!\r\n", 1, 300ms));
  // Written at once, in a place kept for it, while 13 lines wait for the next window.
  for (auto& f : send_in_order({"🎮 New Ruru Vudo started! Type !guess WORD to play!"})) EXPECT_TRUE(f.get());
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :🎮 New Ruru Vudo started! Type !guess WORD to play!\r\n"));
  const auto lines = sent_lines(irc);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[17].text, "PRIVMSG #amy :🎮 New Ruru Vudo started! Type !guess WORD to play!\r\n");
}

boost::asio::awaitable<void> lookup_until_cancelled(std::shared_ptr<boost::asio::steady_timer> lookups) {
  co_await lookups->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

class ChatExit : public ChatPace {
 protected:
  void SetUp() override {
    ChatPace::SetUp();
    ChatTimings t = chat_timings();
    t.pace_window = 30s;  // what waits for the window still waits at the exit
    set_chat_timings(t);
    background::reset();
    plan_chat_exit();
  }
  // The exit's phases the chat takes part in, each step within its bound.
  static std::vector<std::string> run_exit() {
    auto overran = background::run_exit_phase(background::ExitPhase::close_intake, 5s);
    for (auto& name : background::run_exit_phase(background::ExitPhase::drop_waiting, 5s)) overran.push_back(name);
    return overran;
  }
  void TearDown() override {
    background::reset();
    ChatPace::TearDown();
  }
};

TEST_F(ChatExit, TheExitSaysInOneLineWhatItDropped) {
  corvane::testing::LogLines log("corvane_pro_lib::commands::twitch_chat");
  start();
  // Song requests whose lookups never end, and replies behind a full window.
  auto lookups = std::make_shared<boost::asio::steady_timer>(fw::Runtime::global().executor(), 1h);
  TaskLine requests("Song request", 100, "song request");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(requests.post("bob", [lookups] { return lookup_until_cancelled(lookups); }));
  for (auto& f : send_in_order({"sent 1", "sent 2"})) EXPECT_TRUE(f.get());
  for (const char* r : {"@bob hello", "@eve hello"}) queue_chat_line(r, ChatCause::viewer_command);
  auto own = send_in_order({"own line"});
  EXPECT_EQ(run_exit(), std::vector<std::string>{});
  EXPECT_EQ(own[0].get(), (std::expected<void, std::string>(std::unexpect, "Chat line not sent: the app is exiting")));
  EXPECT_EQ(log.count("Dropped at exit: 3 song requests, 2 replies, 1 line of the streamer's"), 1);
  EXPECT_EQ(log.count("Dropped at exit"), 1);
  boost::asio::post(fw::Runtime::global().executor(), [lookups] { lookups->cancel(); });
}

// A request's task that has queued its reply and not yet ended (the moment
// between its reply and the line taking the next) is counted once, by its
// reply, not also as a request taken and not answered.
TEST_F(ChatExit, ARequestWhoseReplyIsQueuedIsCountedOnceByItsReply) {
  corvane::testing::LogLines log("corvane_pro_lib::commands::twitch_chat");
  start();
  for (auto& f : send_in_order({"sent 1", "sent 2"})) EXPECT_TRUE(f.get());  // the reply waits for the pace
  auto rest = std::make_shared<boost::asio::steady_timer>(fw::Runtime::global().executor(), 1h);
  auto replied = std::make_shared<std::atomic<bool>>(false);
  TaskLine requests("Song request", 100, "song request");
  ASSERT_TRUE(requests.post("bob", [&requests, rest, replied]() -> boost::asio::awaitable<void> {
    requests.answer("@bob added");
    *replied = true;
    co_await lookup_until_cancelled(rest);  // what follows its reply, held
  }));
  ASSERT_TRUE(eventually([&] { return replied->load(); }));
  EXPECT_EQ(run_exit(), std::vector<std::string>{});
  EXPECT_EQ(log.count("Dropped at exit: 1 reply"), 1);
  EXPECT_EQ(log.count("song request"), 0);
  boost::asio::post(fw::Runtime::global().executor(), [rest] { rest->cancel(); });
}

// The line under way waits between its attempts (the chat service refuses
// the sender): the exit ends the wait, the line goes no further, and the
// exit's line counts it.
TEST_F(ChatExit, ALineBetweenItsAttemptsIsDroppedAndSaidAtTheExit) {
  corvane::testing::LogLines log("corvane_pro_lib::commands::twitch_chat");
  ChatTimings t = chat_timings();
  t.send_backoff = 1h;
  set_chat_timings(t);
  start();
  irc.refuse_for(1h);
  drop_sender_connection();
  auto own = send_in_order({"own line"});
  ASSERT_TRUE(eventually([&] { return printed_count("❌ Chat bot: Reconnection failed: ") == 1; }));
  const std::size_t connections = irc.connection_count();
  EXPECT_EQ(run_exit(), std::vector<std::string>{});
  ASSERT_EQ(own[0].wait_for(10s), std::future_status::ready);
  EXPECT_EQ(own[0].get(), (std::expected<void, std::string>(std::unexpect, "Chat line not sent: the app is exiting")));
  EXPECT_EQ(log.count("Dropped at exit: 1 line of the streamer's"), 1);
  EXPECT_EQ(printed_count("⚠️ Chat writer not ready"), 1u);  // no attempt after the exit
  EXPECT_EQ(irc.connection_count(), connections);
}

// Lines and tasks that start to wait leave the exit's order as it was.
TEST_F(ChatExit, WhatStartsInTheChatLeavesTheExitsOrderAlone) {
  start();
  background::add("an activity started before", [] {});
  const auto plan = background::exit_plan();
  for (auto& f : send_in_order({"sent"})) EXPECT_TRUE(f.get());
  auto lookups = std::make_shared<boost::asio::steady_timer>(fw::Runtime::global().executor(), 1h);
  TaskLine requests("Song request", 100, "song request");
  ASSERT_TRUE(requests.post("bob", [lookups] { return lookup_until_cancelled(lookups); }));
  queue_chat_line("@bob hello", ChatCause::viewer_command);
  EXPECT_EQ(background::exit_plan(), plan);
  EXPECT_LT(std::ranges::find(plan, "closing the chat"), std::ranges::find(plan, background::kEndingChildren));
  EXPECT_EQ(run_exit(), std::vector<std::string>{});
  boost::asio::post(fw::Runtime::global().executor(), [lookups] { lookups->cancel(); });
}

TEST_F(ChatExit, AnExitWithNothingWaitingSaysNothing) {
  corvane::testing::LogLines log("corvane_pro_lib::commands::twitch_chat");
  start();
  for (auto& f : send_in_order({"sent"})) EXPECT_TRUE(f.get());
  EXPECT_EQ(run_exit(), std::vector<std::string>{});
  EXPECT_EQ(log.count("Dropped at exit"), 0);
}

TEST_F(ChatBot, ANewSenderStartEndsTheOldKeepAlive) {
  auto t = chat_timings();
  t.keepalive = 30ms;
  // The reconnect reads the sender's state once this has passed: time enough
  // for the new sender to sign in under a sanitizer on a loaded machine.
  t.reconnect_settle = 3s;
  set_chat_timings(t);
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  ASSERT_TRUE(eventually([&] { return printed_count("🔄 Chat bot: Keep-alive task started") == 1; }));
  EXPECT_TRUE(run(reconnect_chat_sender_with_bot(*state)).value());
  ASSERT_TRUE(eventually([&] { return printed_count("🔄 Chat bot: Keep-alive task started") == 2; }));
  EXPECT_TRUE(eventually([&] { return printed_count("🔄 Chat bot: Keep-alive task ended") == 1; }));
  // On the new sender's connection: after the reader's and the first
  // sender's, and perhaps after one more opened by the old keep-alive when it
  // woke between the two senders and found no writer.
  EXPECT_TRUE(irc.wait_until([&] {
    for (std::size_t c = 2; c < irc.connection_count(); ++c)
      if (irc.count_text(c, "PING :keepalive\r\n") >= 2) return true;
    return false;
  }));
}

TEST_F(ChatBot, SignOutClosesTheChatAndForgetsTheSendersAccount) {
  install_sign_out_hook();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  late_hooks::get().on_twitch_signed_out();
  late_hooks::get().on_twitch_signed_out.remove("twitch_chat");
  EXPECT_EQ(*run(get_chat_status()), (ChatStatus{false, std::nullopt}));
  EXPECT_FALSE(run(get_chat_bot_status())->ready);
  EXPECT_TRUE(irc.wait_until([&] { return !irc.is_open(0) && !irc.is_open(1); }));
  EXPECT_FALSE(run(reconnect_chat_sender()));  // no account left to reconnect with
}

TEST_F(ChatBot, TheWordGameAnnouncementWaitsForTheGamesHooks) {
  EXPECT_EQ(run(start_wordle_game_with_announcement()).error(), "Word game is not available");
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  hooks().start_wordle_game.install([]() -> std::expected<wordle::WordleState, std::string> {
    wordle::WordleState s;
    s.game_number = 7;
    return s;
  });
  hooks().wordle_trigger.install([]() -> std::expected<std::string, std::string> { return "!rv"; });
  EXPECT_EQ(run(start_wordle_game_with_announcement())->game_number, 7u);
  EXPECT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :🎮 New Ruru Vudo started! Type !rv WORD to play!\r\n"));
  hooks().start_wordle_game.reset();
  hooks().wordle_trigger.reset();
}

// ---- listener -------------------------------------------------------------------

IrcChatMessage chat(std::string text, std::string user = "bob", std::optional<std::string> badges = std::nullopt) {
  return {user, std::move(text), std::nullopt, std::move(badges), 0, user};
}

std::vector<std::string> g_steps;
std::mutex g_steps_mutex;
StepOutcome g_ruru = StepOutcome::NotMine, g_chess = StepOutcome::NotMine;

boost::asio::awaitable<StepOutcome> ruru(IrcChatMessage, std::string) {
  std::lock_guard lock(g_steps_mutex);
  g_steps.push_back("ruru");
  co_return g_ruru;
}
boost::asio::awaitable<StepOutcome> chess(IrcChatMessage, std::string) {
  std::lock_guard lock(g_steps_mutex);
  g_steps.push_back("chess");
  co_return g_chess;
}
boost::asio::awaitable<StepOutcome> watch(IrcChatMessage m, std::string) {
  std::lock_guard lock(g_steps_mutex);
  g_steps.push_back("watch:" + m.message);
  co_return StepOutcome::Handled;
}

TEST_F(ChatBot, TheListenerStepsGoOnOrStopAsTheirHooksSay) {
  hooks().ruru_vudo_step.install(ruru);
  hooks().chess_step.install(chess);
  hooks().watch_step.install(watch);
  struct Case {
    StepOutcome ruru, chess;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {StepOutcome::GoOn, StepOutcome::NotMine, {"ruru", "chess", "watch:m"}},
      {StepOutcome::NotMine, StepOutcome::NotMine, {"ruru", "chess", "watch:m"}},
      {StepOutcome::Handled, StepOutcome::NotMine, {"ruru"}},
      {StepOutcome::GoOn, StepOutcome::Handled, {"ruru", "chess"}},
  };
  for (const auto& c : cases) {
    g_steps.clear();
    g_ruru = c.ruru;
    g_chess = c.chess;
    run(handle_chat_message(chat("m")));
    EXPECT_EQ(g_steps, c.steps);
  }
  g_steps.clear();
  run(handle_chat_message(chat("!poll Q?? | a | b")));  // a viewer's poll ends at its own step
  EXPECT_TRUE(g_steps.empty());
}

TEST_F(ChatBot, WatchRequestsFromChat) {
  namespace w = watch_together;
  net::set_endpoint(w::kWebEndpoint, "http://127.0.0.1:1");  // nothing listens: no title lookup
  w::reset_watch_queue_for_tests();
  install_watch_step();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  struct Case {
    std::string trigger;
    bool approval;
    std::string message;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {"!watch", true, "!watch", std::nullopt},
      {"!watch", true, "!watchlist https://youtu.be/abc", std::nullopt},
      {"!watch", true, "!watch    ", std::nullopt},
      {"!watch", true, "!WATCH https://youtu.be/AbC", "📺 @amy Your video has been added to the queue for approval!"},
      {"!watch", false, "!watch https://youtu.be/abc", "📺 @amy Added to queue! Video ID: abc"},
      {"!watch", false, "!watch https://vimeo.com/1", "@amy Could not add video: Only YouTube videos are supported"},
      {"!tv", false, "!watch https://youtu.be/abc", std::nullopt},
      {"!tv", false, "!tv https://youtu.be/xyz", "📺 @amy Added to queue! Video ID: xyz"},
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) {
    ASSERT_TRUE(w::save_watch_settings(w::WatchSettings{c.trigger, c.approval}));
    run(handle_chat_message(chat(c.message, "amy")));
    if (c.reply) replies.push_back("PRIVMSG #amy :" + *c.reply + "\r\n");
  }
  ASSERT_TRUE(irc.wait_until([&] { return irc.texts(1).size() >= 3 + replies.size(); }));
  auto lines = irc.texts(1);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), replies);
  auto queue = w::get_watch_queue()->queue;
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].video_id, "AbC");  // the address keeps its case
  EXPECT_FALSE(queue[0].approved);
  EXPECT_EQ(queue[0].submitted_by, "amy");
  EXPECT_TRUE(queue[1].approved);
  EXPECT_EQ(printed_count("📺 CHECK: msg='!watch' trigger='!watch ' starts_with=false"), 1u);
  EXPECT_EQ(printed_count("📺 CHECK: msg='!watch https://youtu.be/abc' trigger='!tv ' starts_with=false"), 1u);
  EXPECT_EQ(printed_count("📺 amy submitted watch URL: https://vimeo.com/1"), 1u);
  EXPECT_EQ(printed_count("📺 Error adding to queue: Only YouTube videos are supported"), 1u);
  w::reset_watch_queue_for_tests();
}

std::shared_ptr<std::promise<void>> g_release;
std::shared_future<void> g_released;
boost::asio::awaitable<StepOutcome> blocking_song(IrcChatMessage m, std::string) {
  if (m.message == "first") g_released.wait();  // a slow reply holds up the listener
  co_return StepOutcome::NotMine;
}

TEST_F(ChatBot, AListenerHeldUpByASlowReplyLearnsHowManyItLost) {
  g_release = std::make_shared<std::promise<void>>();
  g_released = g_release->get_future().share();
  hooks().song_request_step.install(blocking_song);
  hooks().watch_step.install(watch);
  g_steps.clear();
  auto sender = ChatBroadcast::open(kBroadcastCapacity);
  auto done = boost::asio::co_spawn(fw::Runtime::global().executor(),
                                    chat_command_listener(sender.subscribe(fw::Runtime::global().executor())),
                                    boost::asio::use_future);
  sender.send(chat("first"));
  ASSERT_TRUE(eventually([&] { return printed_count("🔔 LISTENER received: 'first'") == 1; }));
  for (int i = 1; i <= 600; ++i) sender.send(chat("m" + std::to_string(i)));
  g_release->set_value();
  { auto gone = std::move(sender); }
  done.get();
  EXPECT_EQ(printed_count("⚠️ Chat listener lagged 100 messages"), 1u);
  EXPECT_EQ(printed_count("🎮 Chat listener stopped (channel closed)"), 1u);
  ASSERT_EQ(g_steps.size(), 501u);
  EXPECT_EQ(g_steps[1], "watch:m101");  // the oldest message still held
}

TEST_F(ChatBot, TheBotsOwnReplyIsStoredButNotRunAgain) {
  hooks().watch_step.install(watch);
  g_steps.clear();
  ASSERT_TRUE(chat_commands::add_chat_command("!loop", "!loop again", "", 0, 0).wait());
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  irc.deliver("", "bob", "!loop");
  // The reply comes back through the reading connection as amy's line.
  ASSERT_TRUE(eventually([&] {
    for (auto& m : stored_messages())
      if (m.username == "amy" && m.message == "!loop again") return true;
    return false;
  }));
  irc.deliver("", "bob", "marker");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(g_steps_mutex);
    return !g_steps.empty() && g_steps.back() == "watch:marker";
  }));
  EXPECT_EQ(irc.count_text(1, "PRIVMSG #amy :!loop again\r\n"), 1u);
}

TEST_F(ChatBot, SongCommandsAnswerInChatAndEndTheMessage) {
  music::reset_music_memory();
  chat_commands::install_music_chat_step();
  hooks().watch_step.install(watch);
  g_steps.clear();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  irc.deliver("", "bob", "!queue");
  irc.deliver("", "bob", "!np");
  irc.deliver("", "bob", "marker");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(g_steps_mutex);
    return !g_steps.empty() && g_steps.back() == "watch:marker";
  }));
  // The listener is done with the marker once the replies are written, not
  // once the fake has read them; they come in order on one connection.
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :🎵 Nothing playing right now\r\n"));
  EXPECT_EQ(irc.count_text(1, "PRIVMSG #amy :📋 Queue is empty\r\n"), 1u);
  EXPECT_EQ(irc.count_text(1, "PRIVMSG #amy :🎵 Nothing playing right now\r\n"), 1u);
  EXPECT_EQ(printed_count("🎵 Music command triggered, responding: 📋 Queue is empty"), 1u);
  EXPECT_EQ(g_steps, std::vector<std::string>{"watch:marker"});  // the music words went no further
  music::reset_music_memory();
}

TEST_F(ChatBot, ASlowSongLookupHoldsUpNoOtherCommandAndRequestsAnswerInOrder) {
  music::reset_music_memory();
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (root / "no-programs").c_str(), 1);  // no yt-dlp: the oEmbed fake answers
  fakes::FakeYouTubeOEmbed oembed;
  oembed.set_head_delay(3s);
  net::set_endpoint(music::kOEmbedEndpoint, oembed.url());
  chat_commands::install_music_chat_step();
  hooks().watch_step.install(watch);
  g_steps.clear();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  irc.deliver("", "bob", "!sr https://youtu.be/dQw4w9WgXcQ");
  irc.deliver("", "bob", "!sr https://vimeo.com/1");
  irc.deliver("", "bob", "!np");
  irc.deliver("", "bob", "!pause");                     // a viewer: nothing
  irc.deliver("badges=moderator/1", "mia", "!pause");  // a moderator
  irc.deliver("", "bob", "marker");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(g_steps_mutex);
    return !g_steps.empty() && g_steps.back() == "watch:marker";
  }));
  const std::string added = "PRIVMSG #amy :🎵 Added to queue: Never Gonna Give You Up by Rick Astley (requested by bob)\r\n";
  EXPECT_EQ(irc.count_text(1, added), 0u) << "the listener waited for the lookup";
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :Please provide a valid YouTube URL\r\n", 1, 30s));
  std::vector<std::string> replies;
  for (auto& t : irc.texts(1))
    if (t.starts_with("PRIVMSG ")) replies.push_back(t);
  EXPECT_EQ(replies, (std::vector<std::string>{"PRIVMSG #amy :🎵 Nothing playing right now\r\n",
                                               "PRIVMSG #amy :⏸️ Music paused\r\n", added,
                                               "PRIVMSG #amy :Please provide a valid YouTube URL\r\n"}));
  EXPECT_EQ(g_steps, std::vector<std::string>{"watch:marker"});
  EXPECT_EQ(printed_count("lagged"), 0u);
  ::setenv("PATH", old_path.c_str(), 1);
  music::reset_music_memory();
}

TEST_F(ChatBot, ASongRequestFindingItsLineFullIsRefusedInChat) {
  music::reset_music_memory();
  ChatTimings t = chat_timings();
  t.pace_limit = t.pace_limit_moderator = 1000;  // the replies of the cleanup go out at once
  set_chat_timings(t);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (root / "no-programs").c_str(), 1);  // no yt-dlp: the oEmbed fake answers
  std::optional<fakes::FakeYouTubeOEmbed> oembed(std::in_place);
  oembed->set_head_delay(60s);  // cut short when the fake goes
  net::set_endpoint(music::kOEmbedEndpoint, oembed->url());
  chat_commands::install_music_chat_step();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  // One lookup runs and holds the line; a hundred requests wait behind it.
  run(handle_chat_message(chat("!sr https://youtu.be/dQw4w9WgXcQ")));
  ASSERT_TRUE(eventually([&] { return oembed->asked().size() == 1; }));
  for (int i = 1; i <= 100; ++i) run(handle_chat_message(chat("!sr https://vimeo.com/" + std::to_string(i))));
  run(handle_chat_message(chat("!sr https://youtu.be/dQw4w9WgXcQ", "zed")));
  EXPECT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :@zed Song request queue is full, try again later\r\n"));
  EXPECT_EQ(printed_count("⚠️ [Chat] Song request queue full (100 waiting), request dropped from zed"), 1u);
  // The lookup ends with the fake; every waiting request is then answered.
  oembed.reset();
  EXPECT_TRUE(eventually([&] { return printed_count("🎵 Music command triggered, responding: ") == 101; }));
  queue_chat_line("marker", ChatCause::viewer_command);
  EXPECT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :marker\r\n"));
  ::setenv("PATH", old_path.c_str(), 1);
  music::reset_music_memory();
}

// Characters that turn or hide text, as a video's title or uploader may hold them.
const std::vector<std::string> kHiddenCharacters = {"\u202E", "\u2066", "\u2067", "\u2068", "\u2069",
                                                    "\u202A", "\u202B", "\u202C", "\u200B", "\u200D",
                                                    "\u061C", "\uFEFF", "\u00AD"};

std::vector<std::string> chat_lines(const fakes::TwitchIrc& irc) {
  std::vector<std::string> out;
  for (auto& l : sent_lines(irc)) out.push_back(l.text);
  return out;
}

TEST_F(ChatBot, NoHiddenCharacterOfASongsTitleOrUploaderReachesChat) {
  music::reset_music_memory();
  ChatTimings t = chat_timings();
  t.pace_limit = t.pace_limit_moderator = 1000;
  set_chat_timings(t);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (root / "no-programs").c_str(), 1);  // no yt-dlp: the oEmbed fake answers
  fakes::FakeYouTubeOEmbed oembed;
  net::set_endpoint(music::kOEmbedEndpoint, oembed.url());
  for (std::size_t i = 0; i < kHiddenCharacters.size(); ++i) {
    const auto& c = kHiddenCharacters[i];
    oembed.add_video(fmt::format("video{:06}", i), "Song" + c + "Title", "Up" + c + "loader");
  }
  chat_commands::install_music_chat_step();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  for (std::size_t i = 0; i < kHiddenCharacters.size(); ++i)
    irc.deliver("", "bob", fmt::format("!sr https://youtu.be/video{:06}", i));
  const std::string added = "PRIVMSG #amy :🎵 Added to queue: SongTitle by Uploader (requested by bob)\r\n";
  ASSERT_TRUE(irc.wait_for_text(1, added, kHiddenCharacters.size(), 30s));
  irc.deliver("badges=moderator/1", "mia", "!skip");
  irc.deliver("", "bob", "!np");
  irc.deliver("", "bob", "!queue");
  ASSERT_TRUE(irc.wait_until([&] { return sent_lines(irc).size() == kHiddenCharacters.size() + 3; }));
  const auto lines = chat_lines(irc);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"PRIVMSG #amy :⏭️ Now playing: SongTitle by Uploader\r\n",
                                      "PRIVMSG #amy :🎵 Now playing: SongTitle by Uploader (requested by bob)\r\n",
                                      "PRIVMSG #amy :📋 Queue: 1. SongTitle | 2. SongTitle | 3. SongTitle | 4. "
                                      "SongTitle | 5. SongTitle (+7 more)\r\n"}));
  for (const auto& line : lines)
    for (const auto& c : kHiddenCharacters) EXPECT_EQ(line.find(c), std::string::npos) << text::escaped(line);
  ::setenv("PATH", old_path.c_str(), 1);
  music::reset_music_memory();
}

// A viewer's command answered by each way into the sender: the chat sees the
// same text cleaned on both.
boost::asio::awaitable<StepOutcome> echo_both_ways(IrcChatMessage m, std::string) {
  queue_chat_line(fmt::format("@{} reply {}", m.username, m.message), ChatCause::viewer_command);
  auto line = send_chat_line(fmt::format("@{} line {}", m.username, m.message), ChatCause::streamer);
  (void)co_await std::move(line);
  co_return StepOutcome::Handled;
}

TEST_F(ChatBot, AViewerCommandsLineIsCleanedWhicheverWayItIsSent) {
  hooks().watch_step.install(echo_both_ways);
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  irc.deliver("", "bob", "!echo \u202Eevil\u2066 \x1b[2Jx\u200By\u00AD\uFEFF\u061C\u202Az");
  ASSERT_TRUE(irc.wait_until([&] { return sent_lines(irc).size() == 2; }));
  auto lines = chat_lines(irc);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"PRIVMSG #amy :@bob line !echo evil [2Jxyz\r\n",
                                             "PRIVMSG #amy :@bob reply !echo evil [2Jxyz\r\n"}));
}

// ---- poll and prediction chat commands ----------------------------------------------

TEST_F(ChatBot, PollAndPredictionCommandsFromChat) {
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  using Result = std::expected<std::string, std::string>;
  const std::string usage =
      "📊 Poll Usage: !poll [duration] Your question? | Choice 1 | Choice 2 | Choice 3 - Example: !poll 60 Favorite "
      "color? | Red | Blue | Green";
  struct Case {
    bool poll;
    std::string args;
    Result want;
    std::optional<std::string> body;  // the request sent
  };
  const Case cases[] = {
      {true, "90 Best snack? | Chips | Popcorn",
       "🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (90 seconds)",
       R"({"broadcaster_id":"1","choices":[{"title":"Chips"},{"title":"Popcorn"}],"duration":90,"title":"Best snack?"})"},
      {true, "Best snack? | Chips | Popcorn",
       "🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (60 seconds)", {}},
      {true, "5 Best snack? | Chips | Popcorn",
       "🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (15 seconds)", {}},
      {true, "99999 Best snack? | Chips | Popcorn",
       "🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (1800 seconds)", {}},
      {false, "10 Win? | Yes | No",
       "🎰 Prediction started! 'Win?' - Click the prediction widget on the video player to place bets with channel "
       "points! (30 seconds)",
       R"({"broadcaster_id":"1","outcomes":[{"title":"Yes"},{"title":"No"}],"prediction_window":30,"title":"Win?"})"},
      {false, "Win? | Yes | No",
       "🎰 Prediction started! 'Win?' - Click the prediction widget on the video player to place bets with channel "
       "points! (120 seconds)", {}},
      {true, "60 | a | b", "📊 Poll question is too short! Example: !poll What should we play? | Game 1 | Game 2", {}},
      {true, "Best snack? | Chips |", "📊 Poll needs at least 2 choices!", {}},
      {true, "Best snack? | Chips", "📊 Poll needs at least 2 choices! Example: !poll 60 Favorite game? | Minecraft | Fortnite", {}},
      {true, "Favorite color? | Option1 | Option2", usage, {}},
      {true, "Q?? | a | b | c | d | e | f", std::unexpected(std::string("Poll must have 2-5 choices")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    helix.clear_requests();
    auto got = run(c.poll ? twitch::handle_poll_command(c.args) : twitch::handle_prediction_command(c.args));
    EXPECT_EQ(got, c.want);
    if (c.body) {
      auto seen = helix.helix_requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].path, c.poll ? "/helix/polls" : "/helix/predictions");
      EXPECT_EQ(nlohmann::json::parse(seen[0].body), nlohmann::json::parse(*c.body));
    }
  }
  // From chat, the reply repeats the moderator's question without format characters.
  ASSERT_TRUE(connect());
  ASSERT_TRUE(sender_ready());
  run(handle_chat_message(chat("!poll 60 Best\u202E snack? | Chips | Popcorn", "mia", "moderator/1")));
  EXPECT_TRUE(irc.wait_for_text(
      1, "PRIVMSG #amy :🗳️ Poll started! 'Best snack?' - Click the poll widget on the video player to vote! (60 seconds)\r\n"));
  helix.script("POST", "/helix/polls", {403, "nope"});
  EXPECT_EQ(run(twitch::handle_poll_command("Q?? | a | b")), Result(std::unexpected(std::string("Twitch API error: nope"))));
  ASSERT_TRUE(settings::clear_twitch_settings().wait());
  EXPECT_EQ(run(twitch::handle_poll_command("Q?? | a | b")), Result(std::unexpected(std::string("Twitch not connected"))));
}

}  // namespace
}  // namespace corvane::twitch_chat
