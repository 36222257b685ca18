// YouTube chat against the fake Data API: settings at rest, encoding,
// detection, the connection's guards and the poll task with an injected wait.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>

#include "app/background.hpp"
#include "commands/chat/chat.hpp"
#include "commands/youtube_chat/youtube.hpp"
#include "fakes/youtube_api.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "support/progress_capture.hpp"
#include "records/codec.hpp"
#include "storage/folders.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace y = youtube_chat;
using fakes::YouTubeApi;
using fakes::YouTubePath;
using nlohmann::json;
using namespace std::chrono_literals;

// Starts the coroutine on the application's own runtime and blocks the test thread until it ends;
// get() also rethrows an exception that left it. Call it from the test thread, as blocking a
// runtime thread could stall the work being waited for.
template <class T>
T run(asio::awaitable<T> task) {
  return asio::co_spawn(fw::Runtime::global().executor(), std::move(task), asio::use_future).get();
}

// The poll task's wait: records each duration and lets a cycle end only when allowed.
struct Gate {
  // Guards both waits and allowed, which the test thread and the poll task on the runtime share.
  std::mutex mutex;
  std::condition_variable changed;
  // The requested durations in milliseconds, one for each wait the task has entered.
  std::vector<std::uint64_t> waits;
  // A count of permits, not a flag: permits given ahead of time stay until a wait takes them.
  int allowed = 0;

  // No notification is needed, because gate_wait looks at the count every millisecond and does not
  // sleep on `changed`.
  void allow(int n) {
    std::lock_guard lock(mutex);
    allowed += n;
  }
  // False means 15 seconds passed without the nth wait. The test is "at least n", since the task
  // may already have gone further.
  bool wait_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, [&] { return waits.size() >= n; });
  }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<std::uint64_t> recorded() {
    std::lock_guard lock(mutex);
    return waits;
  }
};

// The gate is taken by value, so the coroutine's frame shares ownership and the gate lives as long
// as a task still waits on it.
asio::awaitable<void> gate_wait(std::shared_ptr<Gate> gate, std::chrono::milliseconds d) {
  {
    // The duration is recorded before a permit is looked for. Once wait_count(n) answers true, the
    // nth cycle's work is done and its wait has begun. The inner block gives up the lock before
    // the loop takes it again.
    std::lock_guard lock(gate->mutex);
    gate->waits.push_back(static_cast<std::uint64_t>(d.count()));
    gate->changed.notify_all();
  }
  for (;;) {
    {
      // The lock must end before the co_await below. Holding it across a suspension would block
      // allow(), and the coroutine might resume on another thread, which may not unlock a
      // std::mutex.
      std::lock_guard lock(gate->mutex);
      if (gate->allowed > 0) {
        --gate->allowed;
        co_return;
      }
    }
    // A timer suspends the coroutine between looks, so the runtime thread stays free for other
    // work.
    asio::steady_timer tick(co_await asio::this_coro::executor, 1ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
}

class YouTube : public TempHome {
 protected:
  // The temporary home comes first, because the settings are saved under it. The fake address and
  // the injected wait must be in place before a test connects.
  void SetUp() override {
    TempHome::SetUp();
    net::set_endpoint(y::kEndpoint, api.base());
    gate = std::make_shared<Gate>();
    // The lambda holds its own share of the gate and hands another to each gate_wait coroutine.
    y::testing::set_wait([g = gate](std::chrono::milliseconds d) { return gate_wait(g, d); });
    chat::clear_chat_messages();
    progress.emplace();
  }
  void TearDown() override {
    // Disconnecting must come before the permits. In the other order a waiting task could wake
    // while still connected and ask the service again.
    run(y::disconnect_youtube_chat());
    gate->allow(1000);  // a task in its wait wakes, finds itself disconnected and ends
    // Bounded at 2000 tries 5 ms apart, about ten seconds; the check below reports a task that is
    // still running.
    for (int i = 0; i < 2000 && y::testing::running_polls() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(y::testing::running_polls(), 0);
    // Takes the gate out and brings back the real timer, once no poll should be using the gate.
    y::testing::set_wait(nullptr);
    progress.reset();
    TempHome::TearDown();
  }
  std::string printed() { return progress->all(); }
  // Returns void because ASSERT_TRUE needs it. A failure here ends the helper, not the test that
  // called it.
  static void save(const std::string& key, const std::string& video) {
    ASSERT_TRUE(y::save_youtube_settings({key, video, "", true}).wait());
  }
  std::expected<bool, std::string> connect() { return run(y::connect_youtube_chat(nullptr)); }
  std::expected<std::string, std::string> detect(std::string key, std::string channel) {
    return run(y::detect_youtube_live_stream(std::move(key), std::move(channel)));
  }
  y::YouTubeChatStatus status() { return run(y::get_youtube_chat_status()); }

  YouTubeApi api;
  std::shared_ptr<Gate> gate;
  std::optional<corvane::testing::ProgressCapture> progress;
};

TEST_F(YouTube, SettingsKeepTheKeyProtectedAndNeverShowIt) {
  // Nothing is saved yet, so these are the defaults, with the flag telling that no key is stored.
  EXPECT_EQ(y::get_youtube_settings(),
            (json{{"api_key", ""}, {"api_key_set", false}, {"channel_id", ""}, {"enabled", false}, {"video_id", ""}}));
  ASSERT_TRUE(y::save_youtube_settings_cmd({"yt-key-1", "VID", "", true}).wait());
  const std::string file = slurp(home_file("youtube_chat_settings.json"));
  EXPECT_EQ(file.find("yt-key-1"), std::string::npos) << file;
  EXPECT_NE(file.find("\"api_key\": \"protected:v1:"), std::string::npos) << file;
  // The file keeps the order video_id, channel_id, enabled. The comparison of the page's object
  // above cannot show this, as it ignores order.
  EXPECT_LT(file.find("\"video_id\""), file.find("\"channel_id\""));
  EXPECT_LT(file.find("\"channel_id\""), file.find("\"enabled\""));
  // The program itself gets the plain key back, while the page's view keeps it blank.
  EXPECT_EQ(y::load_youtube_settings().api_key, "yt-key-1");
  EXPECT_EQ(y::get_youtube_settings()["api_key"], "");
  EXPECT_EQ(y::get_youtube_settings()["api_key_set"], true);

  // An empty key from the page keeps the stored one.
  ASSERT_TRUE(y::save_youtube_settings_cmd({"", "VID2", "@me", false}).wait());
  // The other fields are replaced as sent, including `enabled` turned off.
  EXPECT_EQ(y::load_youtube_settings(), (y::YouTubeSettings{"yt-key-1", "VID2", "@me", false}));

  // A readable key loads, and the next save protects it.
  std::ofstream(home_file("youtube_chat_settings.json"))
      << R"({"api_key":"PLAIN","video_id":"V","enabled":true,"extra":1})";
  // The unknown `extra` is ignored and the missing channel_id becomes empty. The temporary stream
  // above closes at the end of its statement, so the text is on disk before this read.
  EXPECT_EQ(y::load_youtube_settings(), (y::YouTubeSettings{"PLAIN", "V", "", true}));
  ASSERT_TRUE(y::save_youtube_settings_cmd(y::load_youtube_settings()).wait());
  EXPECT_EQ(slurp(home_file("youtube_chat_settings.json")).find("PLAIN"), std::string::npos);

  // A protected key that does not turn back counts as none.
  std::ofstream(home_file("youtube_chat_settings.json"))
      << R"({"api_key":"protected:v1:AAAA","video_id":"V","channel_id":"","enabled":true})";
  EXPECT_EQ(y::load_youtube_settings().api_key, "");
  // Missing `enabled`, or a second value: the defaults.
  for (const char* text : {R"({"api_key":"a","video_id":"V"})", R"({"api_key":"a","video_id":"V","enabled":true} {})"}) {
    std::ofstream(home_file("youtube_chat_settings.json")) << text;
    EXPECT_EQ(y::load_youtube_settings(), y::default_youtube_settings()) << text;
  }

  // A plain file in the folder's place makes the save fail, since nothing can be created beneath
  // it.
  std::filesystem::remove_all(home / ".corvane");
  std::ofstream(home / ".corvane") << "a file where the folder belongs";
  auto saved = y::save_youtube_settings_cmd({"K2", "V", "", true}).wait();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save YouTube settings: ")) << saved.error();
  // The error text must not carry the key that was being saved.
  EXPECT_EQ(saved.error().find("K2"), std::string::npos);
}

TEST_F(YouTube, PercentEncodingTable) {
  // Letters, digits and - . _ ~ stay as they are; other bytes become % and two hex digits.
  // Encoding goes byte by byte, so é, two bytes in UTF-8, gives %C3%A9. With & and = encoded, a
  // typed value cannot add a parameter of its own.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Az09-._~", "Az09-._~"}, {"a b", "a%20b"}, {"@me", "%40me"}, {"x&id=y", "x%26id%3Dy"}, {"é", "%C3%A9"}})
    EXPECT_EQ(y::percent_encode(in), out) << in;
  // Typed and replied values go into the query encoded.
  save("k&k", "v id&x=1");
  api.script(YouTubePath::Videos, YouTubeApi::live_video("chat id/é"));
  ASSERT_TRUE(connect());
  // connect() returns before the first poll has sent its request, so the request is waited for
  // before it is read.
  ASSERT_TRUE(api.wait_for(YouTubePath::Messages, 1));
  EXPECT_EQ(api.targets(YouTubePath::Videos).at(0),
            "/youtube/v3/videos?part=liveStreamingDetails&id=v%20id%26x%3D1&key=k%26k");
  // The comma in `part` stays bare because it is fixed text; just the chat ID and the key are
  // encoded.
  EXPECT_EQ(api.targets(YouTubePath::Messages).at(0),
            "/youtube/v3/liveChat/messages?liveChatId=chat%20id%2F%C3%A9&part=snippet,authorDetails&key=k%26k");
}

TEST_F(YouTube, DetectionTable) {
  // One detection: the key and channel typed, the replies the service gives, the result and the
  // requests. A wanted error is compared by its beginning only.
  struct Case {
    std::string key, channel;
    std::vector<fakes::YouTubeReply> channels, search;
    std::expected<std::string, std::string> want;
    std::vector<std::string> targets;  // the beginnings of the requests sent, in order
  };
  const json found{{"items", json::array({json{{"kind", "youtube#searchResult"}, {"id", {{"videoId", "V1"}}}}})}};
  const json channel_ucx{{"items", json::array({json{{"id", "UCx"}}})}};
  // Builds the error state explicitly, because a plain string such as "V1" in a row turns into a
  // success.
  auto err = [](std::string s) { return std::expected<std::string, std::string>(std::unexpect, std::move(s)); };
  // The UC prefix is case-sensitive: UCabc goes straight to the search, while ucabc is first
  // looked up as a handle. When that lookup fails with a 404, "@nobody" ends there, but "bare me"
  // has no @ and is tried as a channel ID. The quota row also carries the message "invalid", so
  // the quota answer has to win over the invalid-channel one.
  const std::vector<Case> cases{
      {"k", "UCabc", {}, {YouTubeApi::ok(found)}, "V1", {"/youtube/v3/search?part=id&channelId=UCabc&eventType=live"}},
      {"k", "ucabc", {YouTubeApi::ok(channel_ucx)}, {YouTubeApi::ok(found)}, "V1",
       {"/youtube/v3/channels?part=id&forHandle=ucabc&key=k", "/youtube/v3/search?part=id&channelId=UCx&"}},
      {"k", "@nobody", {YouTubeApi::ok(json{{"items", json::array()}})}, {}, err("Handle not found"),
       {"/youtube/v3/channels?part=id&forHandle=nobody&key=k"}},
      {"k", "@nobody", {YouTubeApi::error(404, "notFound")}, {}, err("Failed to resolve handle"), {"/youtube/v3/channels"}},
      {"k", "@", {YouTubeApi::ok(channel_ucx)}, {YouTubeApi::ok(found)}, "V1",
       {"/youtube/v3/channels?part=id&forHandle=&key=k", "/youtube/v3/search"}},
      {"k", "x", {YouTubeApi::ok(channel_ucx)}, {YouTubeApi::ok(found)}, "V1",
       {"/youtube/v3/channels?part=id&forHandle=x&", "/youtube/v3/search"}},
      {"k", "bare me", {YouTubeApi::error(404, "notFound")}, {YouTubeApi::error(400, "invalid", "invalid channel")},
       err("Invalid channel ID 'bare me'. Use the UC... format from YouTube Studio → Settings → Channel → Advanced."),
       {"/youtube/v3/channels", "/youtube/v3/search?part=id&channelId=bare%20me&"}},
      {"", "", {}, {}, err("API key is required"), {}},
      {"k", "", {}, {}, err("Channel ID is required"), {}},
      {"k", "UC1", {}, {YouTubeApi::ok(json{{"items", json::array()}})},
       err("No active live stream found. Make sure you're currently live!"), {"/youtube/v3/search"}},
      {"k", "UC1", {}, {YouTubeApi::ok(json::object())}, err("Failed to parse response: "), {"/youtube/v3/search"}},
      {"k", "UC1", {}, {YouTubeApi::ok(json{{"items", json::array({json{{"id", json::object()}}})}})},
       err("No video ID found in response"), {"/youtube/v3/search"}},
      {"k", "UC1", {}, {YouTubeApi::error(403, "quotaExceeded", "invalid")},
       err("YouTube API quota exceeded. Try again tomorrow."), {"/youtube/v3/search"}},
      {"k", "UC1", {}, {{500, "oops"}}, err("YouTube API error: 500 Internal Server Error"), {"/youtube/v3/search"}},
  };
  for (const auto& c : cases) {
    // The fake keeps the requests of all rows, so each row looks only past this count.
    auto before = api.targets().size();
    for (const auto& r : c.channels) api.script(YouTubePath::Channels, r);
    for (const auto& r : c.search) api.script(YouTubePath::Search, r);
    auto got = detect(c.key, c.channel);
    const std::string label = c.channel.empty() ? "(empty)" : c.channel;
    if (c.want) {
      EXPECT_EQ(got, c.want) << label;
    } else {
      ASSERT_FALSE(got) << label;
      // Compared by beginning because some errors, such as the parse failure, go on with details
      // the table does not fix.
      EXPECT_TRUE(got.error().starts_with(c.want.error())) << label << ": " << got.error();
    }
    auto sent = api.targets();
    // Also shows that a missing key or channel sends no request at all. It must hold before the
    // loop indexes into `sent`.
    ASSERT_EQ(sent.size() - before, c.targets.size()) << label;
    for (std::size_t i = 0; i < c.targets.size(); ++i)
      EXPECT_TRUE(sent[before + i].starts_with(c.targets[i])) << label << ": " << sent[before + i];
  }
}

TEST_F(YouTube, DetectionUsesTheStoredKeyAndMasksItInTheAddress) {
  // The & in the key makes its encoded form differ from the typed one, so the check below proves
  // that the encoded form is masked too.
  save("K&1", "VID");
  api.script(YouTubePath::Search, YouTubeApi::ok(json{{"items", json::array({json{{"id", {{"videoId", "V9"}}}}})}}));
  EXPECT_EQ(detect("", "UCme"), "V9");
  EXPECT_TRUE(api.targets(YouTubePath::Search).at(0).ends_with("&key=K%261"));
  const std::string out = printed();
  EXPECT_NE(out.find("🔴 [YouTube] Search URL: " + api.base() +
                     "/youtube/v3/search?part=id&channelId=UCme&eventType=live&type=video&maxResults=1&key=***\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("K%261"), std::string::npos);
  EXPECT_NE(out.find("🔴 [YouTube] Detected live stream: V9"), std::string::npos);
}

TEST_F(YouTube, ConnectGuardsAndLookupFailures) {
  // The guards run in order: with nothing saved, the missing key is reported before the missing
  // video ID.
  EXPECT_EQ(connect(), std::unexpected(std::string("YouTube API key is required")));
  save("k", "");
  EXPECT_EQ(connect(), std::unexpected(std::string("YouTube video ID is required")));
  save("k", "VID");
  struct Case {
    fakes::YouTubeReply reply;
    std::string want;
  };
  const auto forbidden = YouTubeApi::error(403, "forbidden");
  // In the third row just the second video has a chat ID, and the lookup still fails, because only
  // the first item counts.
  const std::vector<Case> cases{
      {YouTubeApi::ok(json{{"items", json::array()}}), "Video not found"},
      {YouTubeApi::video_without_live_details(), "Video is not a live stream or chat is not active"},
      {YouTubeApi::ok(json{{"items", json::array({json{{"liveStreamingDetails", json::object()}},
                                                  json{{"liveStreamingDetails", {{"activeLiveChatId", "C"}}}}})}}),
       "Video is not a live stream or chat is not active"},
      {forbidden, "API error 403 Forbidden: " + forbidden.body},
      {YouTubeApi::unreadable(), "Failed to parse response: "},
  };
  for (const auto& c : cases) {
    api.script(YouTubePath::Videos, c.reply);
    auto got = connect();
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(got.error().starts_with("Failed to get live chat ID: " + c.want)) << got.error();
    // A failed lookup must drop the connecting state, or the next row would be refused as already
    // connecting.
    EXPECT_FALSE(status().connecting);
  }
  // None of the failed connects may leave a poll task behind.
  EXPECT_EQ(y::testing::running_polls(), 0);
}

TEST_F(YouTube, OverlappingConnectsAndADisconnectDuringConnect) {
  save("k", "VID");
  auto slow = YouTubeApi::live_video("C1");
  // Holds the first connect open long enough for the steps below to happen while it waits for the
  // reply.
  slow.delay = 300ms;
  api.script(YouTubePath::Videos, slow);
  // Started without run(), which would block here until the connect had finished.
  auto first = asio::co_spawn(fw::Runtime::global().executor(), y::connect_youtube_chat(nullptr), asio::use_future);
  // Once the request has arrived, the first connect is past its guards and counts as connecting.
  ASSERT_TRUE(api.wait_for(YouTubePath::Videos, 1));
  EXPECT_EQ(connect(), std::unexpected(std::string("Already connecting to YouTube")));
  EXPECT_TRUE(status().connecting);
  EXPECT_EQ(run(y::disconnect_youtube_chat()), true);
  // The lookup's reply does hold a chat ID, but the disconnect in between makes the first connect
  // give up instead of going live.
  EXPECT_EQ(first.get(), std::unexpected(std::string("YouTube connect cancelled")));
  auto s = status();
  EXPECT_FALSE(s.connected || s.connecting);
  EXPECT_EQ(y::testing::running_polls(), 0);

  // Connected: a second connect answers true and starts nothing more.
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  ASSERT_EQ(connect(), true);
  ASSERT_EQ(connect(), true);
  // One request came from the cancelled connect and one from the connect after it; the repeated
  // connect added none.
  EXPECT_EQ(api.targets(YouTubePath::Videos).size(), 2u);
  EXPECT_EQ(y::testing::running_polls(), 1);
  EXPECT_EQ(status(), (y::YouTubeChatStatus{true, false, "VID", std::nullopt}));
}

TEST_F(YouTube, PollTable) {
  save("k", "VID");
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  // History mixes all three kinds of message, and the skipped count of 3 includes each of them.
  const json history = json::array({YouTubeApi::text_message("old", "1"), YouTubeApi::super_chat("old", "2"),
                                    YouTubeApi::textless_message("old")});
  // Of these four, only the two text messages become chat lines; the super chat and the textless
  // message do not.
  const json fresh = json::array({YouTubeApi::text_message("Ann", "hello <i>"), YouTubeApi::super_chat("Bo", "tip"),
                                  YouTubeApi::textless_message("Cy"), YouTubeApi::text_message("Di", "second")});
  struct Cycle {
    fakes::YouTubeReply reply;
    std::uint64_t wait;       // the wait after it
    // This token comes from an earlier reply, so each row also checks what the rows before it left
    // behind.
    const char* page_token;   // the pageToken the request carried ("" none)
  };
  // The wait starts at 45000 ms, and a given interval is held between 45000 and 3600000: 10000 is
  // raised, 45001 passes, 1000000000000 is cut. An error keeps the token, so t2 is sent again
  // after the quota reply, whereas a readable page without one clears it. An unreadable reply
  // changes neither: 60000 and t3 both carry over.
  const std::vector<Cycle> cycles{
      {{500, "oops"}, 45000, ""},                                            // unchanged; history not yet seen
      {YouTubeApi::page(history, "t1", 10000), 45000, ""},                   // skipped, raised to the floor
      {YouTubeApi::page(fresh, "t2", 45001), 45001, "t1"},                   // two lines
      {YouTubeApi::error(403, "quotaExceeded"), 300000, "t2"},               // back-off
      {YouTubeApi::page(json::array()), 300000, "t2"},                       // no interval: kept; token gone
      {YouTubeApi::error(429, "rateLimitExceeded"), 300000, ""},
      {YouTubeApi::page(json::array(), "t3", 60000), 60000, ""},
      {YouTubeApi::unreadable(), 60000, "t3"},                               // dropped silently
      {YouTubeApi::page(json::array(), "t4", 1000000000000ull), 3600000, "t3"},  // capped at an hour
  };
  // All replies are scripted before connecting, because the task starts polling at once.
  for (const auto& c : cycles) api.script(YouTubePath::Messages, c.reply);
  ASSERT_EQ(connect(), true);
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    // Keeps the test in step with the task: wait i + 1 is entered once reply i has been handled,
    // and one permit then lets the next request go out.
    ASSERT_TRUE(gate->wait_count(i + 1)) << i;
    gate->allow(1);
  }
  EXPECT_EQ(gate->recorded().size(), cycles.size());
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    EXPECT_EQ(gate->recorded()[i], cycles[i].wait) << i;
    const std::string target = api.targets(YouTubePath::Messages)[i];
    const std::string token = cycles[i].page_token;
    // Without a token the parameter must be missing altogether, not sent empty.
    if (token.empty()) { EXPECT_EQ(target.find("pageToken"), std::string::npos) << i << ": " << target; }
    else { EXPECT_TRUE(target.ends_with("&pageToken=" + token)) << i << ": " << target; }
  }
  auto lines = chat::get_chat_messages(100);
  ASSERT_EQ(lines.size(), 2u);
  // Ties four fields together for one comparison. The text arrives as it was sent, with "<i>"
  // neither escaped nor removed.
  EXPECT_EQ(std::tie(lines[0].platform, lines[0].username, lines[0].message, lines[0].color),
            std::make_tuple(std::string("youtube"), std::string("Ann"), std::string("hello <i>"), std::string("#FF0000")));
  EXPECT_EQ(lines[1].message, "second");
  const std::string out = printed();
  EXPECT_NE(out.find("🔴 [YouTube] Skipping 3 historical messages\n"), std::string::npos) << out;
  EXPECT_NE(out.find("🔴 [YouTube] API error: 500 Internal Server Error\n"), std::string::npos);
  EXPECT_NE(out.find("🔴 [YouTube] Rate limited or quota exceeded, waiting 5 minutes...\n"), std::string::npos);
  // The printed lines must not show the key, even for the failed requests.
  EXPECT_EQ(out.find("key=k"), std::string::npos);
}

TEST_F(YouTube, ReasonsThatEndTheChat) {
  save("k", "VID");
  struct Case {
    int status;
    const char* reason;
  };
  // The reason decides, not the status alone: a 403 with "forbidden" ends the chat, while a 403
  // with "quotaExceeded" in the poll table only slows it down.
  for (const auto& c : {Case{403, "liveChatEnded"}, Case{403, "liveChatDisabled"}, Case{404, "liveChatNotFound"},
                        Case{403, "forbidden"}, Case{400, "keyInvalid"}}) {
    api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
    api.script(YouTubePath::Messages, YouTubeApi::error(c.status, c.reason));
    ASSERT_EQ(connect(), true) << c.reason;
    // No permit is given in this loop, so the task has to end on the reply itself without going
    // through another wait.
    for (int i = 0; i < 2000 && y::testing::running_polls() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(y::testing::running_polls(), 0) << c.reason;
    // The video ID stays in the status after the chat has ended, next to the reason.
    EXPECT_EQ(status(), (y::YouTubeChatStatus{false, false, "VID", std::string("YouTube chat ended: ") + c.reason}));
  }
  // The next connect clears the error.
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  ASSERT_EQ(connect(), true);
  EXPECT_EQ(status().error, std::nullopt);
}

TEST_F(YouTube, DisconnectEndsAWaitingTaskAndAnswersTrueWhenDown) {
  // Nothing is connected yet, and disconnecting still answers true.
  EXPECT_EQ(run(y::disconnect_youtube_chat()), true);
  EXPECT_FALSE(status().connected);
  save("k", "VID");
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  ASSERT_EQ(connect(), true);
  ASSERT_TRUE(gate->wait_count(1));  // the task waits between cycles
  EXPECT_EQ(run(y::disconnect_youtube_chat()), true);
  // The permit comes after the disconnect, so the waking task finds itself disconnected and sends
  // no second request.
  gate->allow(1);
  for (int i = 0; i < 2000 && y::testing::running_polls() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(y::testing::running_polls(), 0);
  EXPECT_EQ(api.targets(YouTubePath::Messages).size(), 1u);
  EXPECT_NE(printed().find("🔴 [YouTube] Disconnected, stopping poll loop"), std::string::npos);

  // The real 45 s timer is cut short by a disconnect too.
  y::testing::set_wait(nullptr);
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  ASSERT_EQ(connect(), true);
  // The count runs over the whole test: the first request came from the gated connection, the
  // second from this one.
  ASSERT_TRUE(api.wait_for(YouTubePath::Messages, 2));
  EXPECT_EQ(run(y::disconnect_youtube_chat()), true);
  // This loop gives up after about ten seconds, well short of 45, so the task can pass only if the
  // disconnect cuts its timer.
  for (int i = 0; i < 2000 && y::testing::running_polls() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(y::testing::running_polls(), 0);
  // An asked-for disconnect leaves no error, unlike a chat that the service ended.
  EXPECT_EQ(status(), (y::YouTubeChatStatus{false, false, "VID", std::nullopt}));
}

// The chat's polls are an intake too: once the exit has closed the intake,
// a poll waiting between cycles wakes, finds itself disconnected and ends,
// asking the service nothing more and handing no message over.
TEST_F(YouTube, TheExitsIntakeEndsThePoll) {
  save("k", "VID");
  api.script(YouTubePath::Videos, YouTubeApi::live_video("C1"));
  ASSERT_EQ(connect(), true);
  ASSERT_TRUE(gate->wait_count(1));  // the first page read, the task waits between cycles
  // The chat's part of the exit is planned before the phase is run, while the poll is still in its
  // wait.
  y::plan_youtube_chat_exit();
  EXPECT_TRUE(background::run_exit_phase(background::ExitPhase::close_intake, 1s).empty());
  // Given only after the intake is closed; an earlier permit could let the task start another
  // cycle and send a second request.
  gate->allow(1);
  EXPECT_TRUE(eventually([] { return y::testing::running_polls() == 0; }));
  background::reset();
  // Still the single request made before the exit began.
  EXPECT_EQ(api.targets(YouTubePath::Messages).size(), 1u);
  EXPECT_FALSE(status().connected);
}

}  // namespace
}  // namespace corvane::testing
