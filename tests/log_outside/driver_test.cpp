// A viewer's text through every road that logs it, in the headless driver at
// the most talkative filter: each road's line shows the text escaped, and no
// line carries a raw control or format character or starts a forged line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/twitch_irc.hpp"
#include "fakes/youtube_oembed.hpp"
#include "support/driver_session.hpp"
#include "support/eventually.hpp"
#include "support/program_lines.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// A viewer's text that would take over a terminal (OSC title, colour, BEL),
// turn the line (U+202E), break it (U+2028) and forge a line of its own.
std::string hostile(const std::string& road) {
  // The road's name leads the text, so hostile("tts") starts with "tts-viewer" and a search for
  // one road's text can't be met by a line another road left in the same log.
  return road +
         "-viewer\x1b]0;owned\x07\x1b[31m\u202e\u2028\r\n[2026-01-01T00:00:00.000Z ERROR corvane_pro_lib] forged";
}
// How it shows once escaped.
std::string shown(const std::string& road) { return road + "-viewer\\x1b]0;owned\\x07\\x1b[31m\\u202e\\u2028\\r\\n"; }

// The raw forms no log line may carry.
std::vector<std::string> raw_breaches(const std::string& log) {
  // Breaches are returned by name, not as bytes, so a failed comparison prints "ESC" or "CR"
  // instead of acting on the terminal that shows it.
  std::vector<std::string> found;
  // LF alone is not looked for, since it ends ordinary log lines; a break counts only when the
  // forged stamp follows it directly.
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"ESC", "\x1b"}, {"BEL", "\x07"}, {"CR", "\r"}, {"U+202E", "\u202e"}, {"U+2028", "\u2028"},
           {"a forged line", "\n[2026-01-01T00:00:00.000Z ERROR corvane_pro_lib] forged"}})
    if (log.find(bytes) != std::string::npos) found.push_back(what);
  return found;
}

// One driver serves all the roads in turn, so settings, subscriptions and the log carry over from
// each road to the next.
TEST(LogOutsideDriver, NoRoadPrintsAViewersControlOrFormatCharactersRaw) {
  const TempDir dir;
  const auto& root = dir.path;
  // The directories come first because an ofstream creates a file but not its parents.
  std::filesystem::create_directories(root / "data" / "corvane");
  // The stream is a temporary, closed at the end of this statement, so the settings are on disk
  // before the driver starts.
  std::ofstream(root / "data" / "corvane" / "settings.json")
      << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";
  EventSubFakes fakes(FAKE_TWITCH, FAKE_HUE);
  fakes::FakeYouTubeOEmbed oembed;
  fakes::TwitchIrc irc;
  auto args = fakes.driver_args();
  for (const std::string& endpoint : {"youtube_oembed=" + oembed.url(), "twitch_irc=" + irc.url()})
    args.insert(args.end(), {"--endpoint", endpoint});
  // SSL_CERT_FILE points the driver's TLS at the fake IRC server's own certificate authority.
  Interactive driver(CORVANE_DRIVER, args, home_env(root, {{"CORVANE_LOG", "trace"}, {"SSL_CERT_FILE", irc.ca_file()}}),
                     {"DISPLAY"});
  int last_id = 0;
  // Each call takes a fresh id, the polled ones too, so no two requests of the session share one.
  auto call = [&](const std::string& cmd, json a = json::object()) {
    return call_driver(driver, ++last_id, cmd, std::move(a));
  };
  // The driver's log so far has `text`.
  auto logs = [&](const std::string& text) {
    // Searches the whole log gathered so far, so a line written before the call counts as well.
    return eventually([&] {
      // Read all that has come so far: one read takes a few kilobytes.
      for (std::size_t had = SIZE_MAX; had != driver.err().size() + driver.skipped().size();) {
        // The size is taken before each read and compared after it: SIZE_MAX forces a first pass,
        // and the loop ends once a pass adds nothing. The predicate refuses every line, so
        // wait_line serves only to read.
        had = driver.err().size() + driver.skipped().size();
        (void)driver.wait_line([](const std::string&) { return false; }, std::chrono::milliseconds(2));
      }
      return driver.err().find(text) != std::string::npos;
    });
  };
  // Shows that the account from the settings file was taken up, ahead of the roads that start
  // EventSub and chat.
  ASSERT_EQ(call("restore_twitch")["ok"]["user_id"], "1");

  // The actions return void because ASSERT macros need that. A failed one leaves only its own
  // lambda, and the loop below still checks the log.
  struct Road {
    std::string name;
    std::function<void()> set_off;
  };
  // The order matters: "hook" counts the request refused in "subscription", and "speech" uses the
  // EventSub session that "hook" starts.
  const std::vector<Road> roads = {
      {"tts",
       [&] {
         // The settings are read, changed in three fields and saved whole, so the other fields
         // keep their values.
         json settings = call("tts_get_settings")["ok"];
         settings["enabled"] = true;
         settings["queue_enabled"] = true;
         settings["max_queue_length"] = 10;
         ASSERT_EQ(call("tts_save_settings", {{"settings", settings}})["ok"], nullptr);
         const json redemption{{"id", "r1"},  {"user_name", hostile("tts")}, {"text", hostile("tts")},
                               {"reward_id", "w"}, {"reward_title", "Speak"}, {"cost", 5}, {"queued_at", 0}};
         ASSERT_TRUE(call("tts_enqueue_redemption", {{"redemption", redemption}}).contains("ok"));
       }},
      {"chess",
       [&] {
         ASSERT_TRUE(call("start_chess_game").contains("ok"));
         ASSERT_TRUE(
             call("submit_chess_move", {{"moveNotation", "e2e4"}, {"userName", hostile("chess")}}).contains("ok"));
       }},
      {"wordle",
       [&] {
         json settings = call("get_wordle_settings")["ok"];
         settings["reveal_letter_enabled"] = true;
         ASSERT_EQ(call("save_wordle_settings", {{"settings", settings}})["ok"], nullptr);
         ASSERT_TRUE(call("start_wordle_game").contains("ok"));
         ASSERT_TRUE(call("reveal_wordle_letter", {{"userName", hostile("wordle")}}).contains("ok"));
       }},
      {"song",
       [&] {
         // The id must equal the v= value in the URL below, or the fake would have no hostile
         // title to answer with.
         oembed.add_video("aaaaaaaaaaa", hostile("song"), hostile("song"));
         auto added = call("add_song_to_queue",
                           {{"url", "https://www.youtube.com/watch?v=aaaaaaaaaaa"}, {"requestedBy", hostile("song")}});
         ASSERT_TRUE(added.contains("ok")) << added;
       }},
      // A refused subscription: the service's reply in the start's failure line.
      {"subscription",
       [&] {
         // dump() writes one line and escapes CR and LF, so the hostile body can't split the
         // command sent to the fake.
         fakes.twitch.write_line("subscription " + json{{"type", "channel.channel_points_custom_reward_redemption.add"},
                                                       {"status", 403},
                                                       {"body", hostile("subscription")}}
                                                      .dump());
         // The start answers true even though the subscription is refused. Only the log tells of
         // the failure, so it is awaited before the refusal is cleared.
         ASSERT_EQ(call("start_eventsub")["ok"], true);
         ASSERT_TRUE(logs("[EventSub] Failed to start: ")) << driver.err();
         fakes.twitch.write_line("subscription clear");
       }},
      {"hook",
       [&] {
         const json hook{{"id", "thanks"},           {"enabled", true},
                         {"name", "thanks"},         {"event_type", "redemption"},
                         {"event_filter", json::object()}, {"action_type", "send_chat"},
                         {"action_config", {{"chat_message", "Thanks {user}!"}}}};
         ASSERT_TRUE(call("save_event_hook", {{"hook", hook}}).contains("ok"));
         ASSERT_EQ(call("start_eventsub")["ok"], true);
         // The count covers the fake's whole run: one refused request plus two from this start
         // make 3. Waiting for it keeps the redemption from going out before the subscriptions are
         // requested.
         ASSERT_TRUE(eventually([&] {
           int subscribed = 0;
           for (auto& r : requests(fakes.twitch)) subscribed += r["path"] == "/helix/eventsub/subscriptions";
           return subscribed == 3;  // one refused before
         }));
         fakes.twitch.write_line("redemption " + json{{"id", "e1"}, {"reward_id", "r9"}, {"reward_title", "Other"},
                                                      {"user_name", hostile("hook")}, {"message_id", "m1"}}
                                                     .dump());
         next_json(fakes.twitch, [](const json& j) { return j.contains("sent"); });
       }},
      // A redemption of a speech reward, queued and processed.
      {"speech",
       [&] {
         // This reward_id must match the one in the redemption below; the hook road's "r9" is
         // never registered for speech.
         const json config{{"reward_id", "speak"}, {"reward_title", "Speak"}, {"auto_fulfill", false},
                           {"voice_rate", 1}, {"voice_pitch", 1}, {"volume", 1}, {"profanity_filter", false}};
         ASSERT_TRUE(call("register_tts_reward", {{"config", config}}).contains("ok"));
         fakes.twitch.write_line("redemption " + json{{"id", "e2"}, {"reward_id", "speak"}, {"reward_title", "Speak"},
                                                      {"user_name", hostile("speech")},
                                                      {"user_input", hostile("speech")}, {"message_id", "m2"}}
                                                     .dump());
         next_json(fakes.twitch, [](const json& j) { return j.contains("sent"); });
         // Waits for the processing line itself, as the loop's search would accept any line that
         // shows the name.
         ASSERT_TRUE(logs("[TTS] Processing: " + shown("speech"))) << driver.err();
       }},
      {"chat",
       [&] {
         ASSERT_EQ(call("connect_twitch_chat")["ok"]["connected"], true);
         // Connecting and being ready are separate states, so the message is held back until the
         // bot reports ready.
         ASSERT_TRUE(eventually([&] { return call("get_chat_bot_status")["ok"]["ready"] == true; }));
         // A chat line ends at CR LF: the name's tag carries them, escaped the IRC way.
         std::string message = hostile("chat");
         // Cuts from the CR LF to the end, so the forged line goes too and the message stops after
         // U+2028.
         message.erase(message.find("\r\n"));
         irc.deliver("display-name=chat-viewer\\r\\n[forged]", "viewer", message);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    road.set_off();
    // shown("chat") ends in an escaped CR LF that the cut message no longer has, so a shorter
    // piece is sought. The display name has CR LF right after "chat-viewer", so only the message
    // can match.
    EXPECT_TRUE(logs(road.name == "chat" ? "chat-viewer\\x1b]0;owned" : shown(road.name))) << driver.err();
  }
  auto finished = driver.finish();
  // Checked once the driver has ended, so lines written after the last search are covered too.
  EXPECT_EQ(raw_breaches(finished.err), std::vector<std::string>{}) << finished.err;
  fakes.twitch.finish();
  fakes.hue.finish();
}

}  // namespace
}  // namespace corvane::testing
