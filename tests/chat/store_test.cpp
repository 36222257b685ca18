// The chat store, its event, the chat settings and the overlay data.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/chat/chat.hpp"
#include "commands/chat_notifications/notifications.hpp"
#include "records/codec.hpp"
#include "support/temp_home.hpp"
#include "test_app.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono;
using chat::ChatMessage;

// Resets the process-wide chat state that a fresh temporary home does not touch: stored messages,
// cached settings, the test clock and the notifications. Without this, one test's messages or
// settings would show up in the next.
class ChatStore : public TempHome {
 protected:
  void SetUp() override {
    // The base class runs first here and last in TearDown, so the resets in between happen while
    // the temporary home exists.
    TempHome::SetUp();
    chat::clear_chat_messages();
    chat::testing::forget_settings();
    chat::testing::set_clock(nullptr);
  }
  void TearDown() override {
    chat::testing::set_clock(nullptr);
    chat_notifications::testing::reset();
    TempHome::TearDown();
  }
  // The text of each message is its number, both ends included, so order and eviction can be read
  // straight from texts(). A range with from above to stores nothing.
  static void store_numbered(int from, int to) {
    for (int i = from; i <= to; ++i) chat::store_chat_message(chat::new_chat_message("twitch", "u", std::to_string(i), {}));
  }
  static std::vector<std::string> texts(const std::vector<ChatMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.message);
    return out;
  }
  static std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
  }
};

TEST_F(ChatStore, KeepsTheNewest500) {
  // One message more than the store holds. Asking for 1000 keeps the limit from hiding the
  // eviction: "1" is dropped and 2 to 501 remain, which is 500 entries.
  store_numbered(1, 501);
  EXPECT_EQ(texts(chat::get_chat_messages(1000)), numbers(2, 501));
}

TEST_F(ChatStore, LimitTable) {
  store_numbered(1, 3);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::string> want;
  };
  // A limit takes messages from the new end but returns them oldest first, so 2 of 3 gives "2",
  // "3". Zero is a real limit and gives nothing, unlike an absent one.
  for (const auto& c : {Case{std::nullopt, {"1", "2", "3"}}, Case{2, {"2", "3"}}, Case{0, {}}, Case{1000, {"1", "2", "3"}}})
    EXPECT_EQ(texts(chat::get_chat_messages(c.limit)), c.want) << (c.limit ? std::to_string(*c.limit) : "absent");
  chat::clear_chat_messages();
  EXPECT_TRUE(chat::get_chat_messages(std::nullopt).empty());
  // With three messages an absent limit looks the same as no limit. With 150 the default shows:
  // 150 - 100 + 1 = 51 is the first number returned.
  store_numbered(1, 150);
  EXPECT_EQ(texts(chat::get_chat_messages(std::nullopt)), numbers(51, 150));  // absent is 100
}

TEST_F(ChatStore, NewMessageColourIdAndForm) {
  EXPECT_EQ(chat::new_chat_message("twitch", "a", "b", std::nullopt).color, "#9146FF");
  EXPECT_EQ(chat::new_chat_message("twitch", "a", "b", "#FF0000").color, "#FF0000");
  // An empty colour counts as given and is kept; only an absent one gets the platform's fallback.
  EXPECT_EQ(chat::new_chat_message("twitch", "a", "b", "").color, "");
  auto a = chat::new_chat_message("youtube", "a", "b", {});
  auto b = chat::new_chat_message("youtube", "a", "b", {});
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  // In UUID text the version digit follows two groups and two hyphens: 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(a.id[14], '4');
  auto json = records::write_value(a);
  // An empty badge list has to be written as [], since a null or a missing key would compare
  // unequal here.
  EXPECT_EQ(json["badges"], nlohmann::json::array());
  EXPECT_EQ(json["platform"], "youtube");
}

TEST_F(ChatStore, TimestampFractions) {
  const auto whole = sys_days{2026y / 3 / 1} + 20h + 15min + 7s;
  struct Case {
    // 123456789ns converts implicitly only where system_clock ticks in nanoseconds; with a coarser
    // clock the table would not compile.
    system_clock::duration after;
    const char* want;
  };
  for (const auto& c : {Case{0ns, "2026-03-01T20:15:07+00:00"}, Case{250ms, "2026-03-01T20:15:07.250+00:00"},
                        Case{123456789ns, "2026-03-01T20:15:07.123456789+00:00"}}) {
    // The init capture copies the instant into the lambda, so the clock does not depend on the
    // loop variable. Each row replaces the clock of the row before, and TearDown removes the last
    // one.
    chat::testing::set_clock([at = whole + c.after] { return time_point_cast<system_clock::duration>(at); });
    EXPECT_EQ(chat::new_chat_message("twitch", "a", "b", {}).timestamp, c.want);
  }
}

TEST_F(ChatStore, EmitStoresBeforeTheEventThenNotifies) {
  HeadlessApp a;
  std::vector<std::size_t> stored_when_sent;
  std::vector<fw::HeadlessHost::PageEvent> events;
  // The handler runs during delivery, so the store size it reads tells the order: 1 means the
  // message was stored before the event went out, 0 would mean after.
  a.host->on_page_event([&](const fw::HeadlessHost::PageEvent& e) {
    if (e.event == "chat-message") stored_when_sent.push_back(chat::get_chat_messages(1000).size());
    events.push_back(e);
  });
  // Notifications are off in the fallback settings, so they must be switched on before a pending
  // one can be expected.
  ASSERT_TRUE(chat_notifications::save_chat_notification_settings(
      {.enabled = true, .duration_secs = 8, .max_visible = 3, .max_lines = 2}).wait());
  auto m = chat::new_chat_message("twitch", "amy", "hi <b>there</b>", {});
  chat::deliver_chat_message(a.app.get(), m);
  chat::deliver_chat_message(nullptr, chat::new_chat_message("twitch", "bo", "quiet", {}));

  EXPECT_EQ(stored_when_sent, std::vector<std::size_t>{1});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "");  // every window
  EXPECT_EQ(events[0].payload, records::write_ordered(m));  // declaration order included
  auto pending = chat_notifications::pending_chat_notifications();
  ASSERT_EQ(pending.size(), 1u);  // the line without a handle is stored only
  EXPECT_EQ(pending[0].id, m.id);
  EXPECT_EQ(texts(chat::get_chat_messages(10)), (std::vector<std::string>{"hi <b>there</b>", "quiet"}));
}

TEST_F(ChatStore, SettingsDefaultsFirstUseLoadAndReread) {
  EXPECT_EQ(chat::get_chat_settings(), chat::default_chat_settings());
  EXPECT_EQ(chat::get_chat_overlay_data().settings, chat::default_chat_settings());

  // A file with defaults in the three marker values is read again on every call.
  auto s = chat::default_chat_settings();
  // show_badges is not one of the marker values, so settings that differ only here still pass for
  // defaults and the file is looked at again.
  s.show_badges = false;
  std::filesystem::create_directories(home_file("").parent_path());
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // next line reads it.
  std::ofstream(home_file("chat_settings.json")) << records::write_pretty(s);
  EXPECT_EQ(chat::get_chat_settings(), s);

  // A file without message_max_width loads with 300; one without overlay_theme is ignored.
  std::ofstream(home_file("chat_settings.json"))
      << R"({"show_timestamps":false,"show_badges":true,"font_size":18,"max_messages":5,"overlay_theme":"light","overlay_opacity":0.5})";
  chat::testing::forget_settings();
  // First use by the overlay (after a restart) already reads the file.
  auto first = chat::get_chat_overlay_data().settings;
  EXPECT_EQ(first.font_size, 18u);
  EXPECT_EQ(first.message_max_width, 300u);
  std::ofstream(home_file("chat_settings.json")) << R"({"font_size":20})";
  EXPECT_EQ(chat::get_chat_settings(), first);  // cached once it differs from the defaults

  // Once the cache is dropped the short file is read, and it yields the defaults as a whole rather
  // than a mix of defaults and its one field.
  chat::testing::forget_settings();
  EXPECT_EQ(chat::get_chat_settings(), chat::default_chat_settings());
}

TEST_F(ChatStore, SaveWritesFileAndASaveToldItFailedChangesNothing) {
  auto s = chat::default_chat_settings();
  s.font_size = 22;
  s.max_messages = 50;
  ASSERT_TRUE(chat::save_chat_settings(s).wait());
  EXPECT_EQ(records::read_text<chat::ChatSettings>(slurp(home_file("chat_settings.json"))), s);

  // A regular file in place of the folder makes the write fail whatever rights the test runs with,
  // which removing permissions would not do for root.
  std::filesystem::remove_all(home / ".corvane");
  std::ofstream(home / ".corvane") << "a file where the folder belongs";
  s.font_size = 23;
  auto saved = chat::save_chat_settings(s).wait();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save chat settings: ")) << saved.error();
  // Both readers must still give 22, the last value that reached the disk; 23 may not stay behind
  // in memory.
  EXPECT_EQ(chat::get_chat_overlay_data().settings.font_size, 22u);
  EXPECT_EQ(chat::get_chat_settings().font_size, 22u);
}

TEST_F(ChatStore, OverlayDataCarriesTheNewestMaxMessages) {
  store_numbered(1, 120);
  auto s = chat::default_chat_settings();
  // The messages are stored once and only the setting changes: 120 - 100 + 1 = 21, then 120 - 50 +
  // 1 = 71. The 500 row comes after 50 and still sees all 120, so a small maximum trims the answer
  // and not the store.
  for (auto [max, want] : {std::pair{100, numbers(21, 120)}, {50, numbers(71, 120)}, {500, numbers(1, 120)}}) {
    s.max_messages = max;
    ASSERT_TRUE(chat::save_chat_settings(s).wait());
    EXPECT_EQ(texts(chat::get_chat_overlay_data().messages), want) << max;
  }
}

TEST_F(ChatStore, PopoutOpensOnceThenFocuses) {
  HeadlessApp a;
  ASSERT_TRUE(chat::open_chat_popout(*a.app));
  auto config = a.host->window_configs().at("chat-popout");
  EXPECT_EQ(config.title, "Stream Chat");
  EXPECT_EQ(config.url, "/chat-popout");
  EXPECT_EQ(std::tie(config.width, config.height), std::make_tuple(400, 600));
  EXPECT_EQ(std::tie(*config.min_width, *config.min_height), std::make_tuple(300, 400));
  EXPECT_TRUE(config.visible && config.resizable && config.decorations && !config.always_on_top);
  ASSERT_TRUE(chat::open_chat_popout(*a.app));
  auto ops = a.host->operations();
  // The second call must leave the count at one and add a focus as the last operation.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "create chat-popout"), 1);
  EXPECT_EQ(ops.back(), "focus chat-popout");
}

}  // namespace
}  // namespace corvane::testing
