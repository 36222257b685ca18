// The watch-together queue, its file, the title lookup and the watch server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/watch_together/watch_together.hpp"
#include "dispatch/dispatcher.hpp"
#include "fakes/youtube.hpp"
#include "http_client.hpp"
#include "invoke_helpers.hpp"
#include "net/endpoints.hpp"
#include "net/local_server.hpp"
#include "support/held_port.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
// Declared by hand so the dispatcher test can bind the commands; the signature must match the
// definition, or the link fails.
void bind_watch_together(dispatch::Bindings&);
}

using namespace corvane;
using namespace corvane::watch_together;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A port nothing listens on: bound, then closed.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port field asks the kernel to choose a free port, which getsockname then writes
  // back into the same struct.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The queue lives in process-wide state, so every test starts and ends with a reset. After a reset
// the next read loads from the file again.
class WatchTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    // The base goes first because the queue file's path is taken from the test's home.
    TempHome::SetUp();
    reset_watch_queue_for_tests();
    offline();
    // Back to the default limits, since a test that shortens them would otherwise leave them set
    // for the next one.
    set_lookup_timings({});
  }
  void TearDown() override {
    reset_watch_queue_for_tests();
    TempHome::TearDown();
  }
  // The probe finds no host, so no lookup is made.
  void offline() {
    const auto base = "http://127.0.0.1:" + std::to_string(closed_port());
    net::set_endpoint(kWebEndpoint, base);
    net::set_endpoint(kOembedEndpoint, base);
  }
  // Returns a copy of the entry as it was when added; later approvals, skips and moves in the
  // queue do not show in it.
  VideoEntry add(const std::string& id, bool approved = true) {
    auto e = add_to_queue("https://youtu.be/" + id, "amy", approved);
    EXPECT_TRUE(e) << e.error();
    return *e;
  }
  std::vector<std::string> order() {
    std::vector<std::string> out;
    const auto queue = get_watch_queue();  // a temporary in the range would end before the loop
    for (const auto& e : queue->queue) out.push_back(e.video_id);
    return out;
  }
  std::filesystem::path queue_file() const { return home_file("watch_queue.json"); }
};

TEST(VideoIdFromUrl, TheThreeFormsAndTheirEdges) {
  // The last \xC3\xA9 literals are split before "c" because a hex escape takes in every hex digit
  // that follows, and c is one. In the "rev=1" case the match is the "v=1" inside "rev=1", so the
  // id is "1".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://www.youtube.com/watch?v=abc_DEF-12", "abc_DEF-12"},
      {"https://youtube.com/watch?v=abc&t=10", "abc"},
      {"https://www.youtube.com/watch?rev=1&v=abc", "1"},  // the first "v=" wins
      {"https://youtu.be/abc?t=5", "abc"},
      {"https://youtu.be/abc_DEF-12?si=x", "abc_DEF-12"},
      {"https://www.youtube.com/shorts/xyz123?feature=share", "xyz123"},
      {"https://www.youtube.com/watch?v=ab\xC3\xA9" "c#x", "ab\xC3\xA9" "c"},  // letters in the Unicode sense
      {"https://www.youtube.com/watch?list=PL1", std::nullopt},              // no v=, and no other form
      {"https://www.youtube.com/watch?v=&x=1", std::nullopt},                // an empty id
      {"https://WWW.YOUTUBE.COM/watch?v=abc", std::nullopt},                 // the domain is case-sensitive
      {"https://youtu.be/", std::nullopt},
      {"https://youtu.be/?t=5", std::nullopt},
      {"https://vimeo.com/123?v=abc", std::nullopt},
      {"not a url", std::nullopt},
      // An empty watch id falls through to the short-link form.
      {"https://youtube.com/watch?v=#https://youtu.be/zz9", "zz9"},
  };
  for (const auto& [url, id] : cases) EXPECT_EQ(video_id_from_url(url), id) << url;
}

TEST_F(WatchTest, FreshQueueWithoutAFile) {
  auto state = get_watch_queue();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->queue.empty());
  EXPECT_FALSE(state->current);
  EXPECT_FALSE(state->is_playing);
  EXPECT_EQ(state->volume, 50);
  auto settings = get_watch_settings();
  // Comparing with WatchSettings{} alone would still pass if a default changed, so the values
  // below are also pinned one by one.
  EXPECT_EQ(*settings, WatchSettings{});
  EXPECT_EQ(settings->trigger_command, "!watch");
  EXPECT_TRUE(settings->require_approval);
  EXPECT_TRUE(settings->ptt_enabled);
  EXPECT_EQ(settings->ptt_duck_volume, 20);
  // Reading the queue and the settings must not create the file; only a change does.
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

TEST_F(WatchTest, QueueOperations) {
  // The declarators run left to right, so the queue is aaa, bbb, ccc, with aaa waiting for
  // approval.
  auto a = add("aaa", false), b = add("bbb"), c = add("ccc");
  EXPECT_EQ(a.url, "https://youtu.be/aaa");
  EXPECT_EQ(a.submitted_by, "amy");
  EXPECT_EQ(a.title, std::nullopt);  // offline: queued without a title
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_NE(a.id, b.id);

  // An unapproved entry ahead of an approved one: the approved one is current and skipped.
  EXPECT_EQ(get_watch_queue()->current->id, b.id);
  // A skip marks the current entry as played and returns the next one. Here bbb at index 1 is
  // marked, while the unapproved aaa at index 0 is passed over untouched.
  EXPECT_EQ(skip_video()->value().id, c.id);
  EXPECT_FALSE(get_watch_queue()->queue[0].played);
  EXPECT_TRUE(get_watch_queue()->queue[1].played);

  // Approving a played entry does not make it current again.
  EXPECT_EQ(approve_video(b.id), true);
  EXPECT_EQ(get_watch_queue()->current->id, c.id);
  EXPECT_EQ(approve_video(a.video_id).error(), "Video not found");  // ids, never video ids
  EXPECT_EQ(approve_video(a.id), true);
  // The current entry is the first one both approved and unplayed. With aaa now approved, it takes
  // over from ccc because it stands earlier.
  EXPECT_EQ(get_watch_queue()->current->id, a.id);

  // Reordering: own place, last place, out of range.
  EXPECT_EQ(reorder_queue_video(b.id, 1), true);
  EXPECT_EQ(order(), (std::vector<std::string>{"aaa", "bbb", "ccc"}));
  // The index is zero-based and names the place the entry ends up in. Moving aaa from 0 to 2
  // shifts bbb and ccc down by one; 3 equals the size and is refused.
  EXPECT_EQ(reorder_queue_video(a.id, 2), true);
  EXPECT_EQ(order(), (std::vector<std::string>{"bbb", "ccc", "aaa"}));
  EXPECT_EQ(reorder_queue_video(a.id, 3).error(), "Invalid new index");
  EXPECT_EQ(reorder_queue_video("nope", 0).error(), "Video not found");

  // An unknown id is a plain false here, whereas approving or reordering one gives an error.
  EXPECT_EQ(remove_from_queue("nope"), false);
  EXPECT_EQ(clear_played_videos(), 1u);  // bbb
  EXPECT_EQ(clear_played_videos(), 0u);
  EXPECT_EQ(remove_from_queue(c.id), true);
  EXPECT_EQ(order(), (std::vector<std::string>{"aaa"}));

  // The result has two layers: the outer one says the skip worked, the inner one is empty because
  // nothing is left to play. The last entry, aaa, is still marked as played.
  auto none = skip_video();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(get_watch_queue()->queue[0].played);
}

TEST_F(WatchTest, SkipWithNothingCurrentStillRewritesTheFile) {
  add("aaa", false);
  // With the file deleted after the add, its return can only come from the skip's own save.
  std::filesystem::remove(queue_file());
  auto next = skip_video();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_FALSE(get_watch_queue()->queue[0].played);
  EXPECT_TRUE(on_disk(queue_file()));
}

TEST_F(WatchTest, SameUrlTwiceGivesTwoEntries) {
  auto a = add("aaa"), b = add("aaa");
  // Ids belong to entries, not videos, so one copy of a repeated video can be removed or moved
  // without touching the other.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(get_watch_queue()->queue.size(), 2u);
}

TEST_F(WatchTest, VolumePlaybackAndSettings) {
  // Values above 100 are cut to 100, and the call returns what was stored. The pair with 42 stays
  // last because the check at the end of the test expects that volume.
  const std::pair<std::uint8_t, std::uint8_t> volumes[] = {{0, 0}, {100, 100}, {150, 100}, {255, 100}, {42, 42}};
  for (auto [given, stored] : volumes) EXPECT_EQ(set_watch_volume(given), stored);
  // Each toggle returns the new state, and a fresh queue starts out paused.
  EXPECT_EQ(toggle_watch_playback(), true);
  EXPECT_EQ(toggle_watch_playback(), false);
  add("aaa");
  // The fields are filled by position, so a member inserted in the middle of WatchSettings would
  // shift these values.
  WatchSettings s{"!tv", false, true, "Mic", "Desk", true, false, "F9", 5};
  ASSERT_TRUE(save_watch_settings(s));
  EXPECT_EQ(get_watch_settings(), s);
  EXPECT_EQ(get_watch_queue()->queue.size(), 1u);  // the queue stays
  EXPECT_EQ(get_watch_queue()->volume, 42);
}

TEST_F(WatchTest, ChangesSurviveAReload) {
  auto a = add("aaa");
  ASSERT_TRUE(set_watch_volume(70));
  // Dropping the state in memory forces the next read to come from the file, which is what the
  // test is about.
  reset_watch_queue_for_tests();
  auto state = get_watch_queue();
  ASSERT_EQ(state->queue.size(), 1u);
  EXPECT_EQ(state->queue[0], a);
  EXPECT_EQ(state->volume, 70);
  const auto text = slurp(queue_file());
  // The newline and two spaces before the key show that the file is written indented.
  EXPECT_NE(text.find("\n  \"queue\": ["), std::string::npos) << text;
}

// Loading is all or nothing: one missing, repeated or out-of-range field discards the whole file,
// entries included.
TEST_F(WatchTest, StoredFiles) {
  const std::string entry =
      R"({"id":"e1","url":"u","video_id":"v","platform":"YouTube","title":null,"submitted_by":"s","approved":true,"played":false})";
  // Ends in a comma so that each case can append its own last fields. The index 4 points past the
  // single entry and is still accepted.
  const std::string base = R"("queue":[)" + entry + R"(],"current_index":4,"is_playing":true,"volume":200,)";
  struct Case {
    std::string text;
    bool used;  // read as stored, else the fresh queue
  };
  const Case cases[] = {
      {"{" + base + R"("trigger_command":"!w","require_approval":false})", true},
      {"{" + base + R"("require_approval":false})", false},  // trigger_command is required
      {"{" + base + R"("trigger_command":"!w","require_approval":false,"volume":1})", false},  // given twice
      {R"({"queue":[],"current_index":-1,"is_playing":true,"volume":1,"trigger_command":"!w","require_approval":false})", false},
      {R"({"queue":[],"current_index":0,"is_playing":true,"volume":256,"trigger_command":"!w","require_approval":false})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // An ofstream does not create missing directories, and nothing has been saved yet in this
    // home.
    std::filesystem::create_directories(queue_file().parent_path());
    { std::ofstream(queue_file()) << c.text; }
    // Must follow the write; otherwise the queue loaded for the previous case would be read again.
    reset_watch_queue_for_tests();
    auto state = get_watch_queue();
    ASSERT_TRUE(state);
    if (c.used) {
      ASSERT_EQ(state->queue.size(), 1u) << c.text;
      EXPECT_EQ(state->volume, 200);  // a stored volume above 100 is kept
      // Optional fields absent from the file take their defaults.
      EXPECT_EQ(get_watch_settings()->ptt_duck_volume, 20);
      EXPECT_EQ(get_watch_settings()->mic_source_name, "Mic/Aux");
    } else {
      EXPECT_TRUE(state->queue.empty()) << c.text;
      // Two of the refused files hold an empty queue themselves, so for them only the volume shows
      // that the file was not used.
      EXPECT_EQ(state->volume, 50) << c.text;
    }
  }
}

TEST_F(WatchTest, AnUnreadableFileIsSetAsideAtTheFirstSave) {
  std::filesystem::create_directories(queue_file().parent_path());
  { std::ofstream(queue_file()) << "{broken"; }
  // The add first meets the broken file and falls back to a fresh queue; its save then moves the
  // old text to .bad before the new file takes the name.
  add("aaa");
  EXPECT_EQ(slurp(queue_file().string() + ".bad"), "{broken");
  reset_watch_queue_for_tests();
  EXPECT_EQ(get_watch_queue()->queue.size(), 1u);
}

TEST_F(WatchTest, RefusedUrlChangesNothing) {
  // The URL is refused before anything is saved, so not even an empty queue file appears.
  EXPECT_EQ(add_to_queue("https://vimeo.com/1", "amy", true).error(), kNotYouTube);
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

TEST_F(WatchTest, DispatcherRejectsUndecodableArguments) {
  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_watch_together(*b);
  auto d = corvane::testing::make_dispatcher(b, std::make_shared<fw::StateRegistry>());
  // Each of these three calls fails on one argument: a volume one above the 8-bit range, a
  // negative index, and settings without require_approval.
  EXPECT_FALSE(corvane::testing::call(d, "set_watch_volume", {{"volume", 256}}).ok);
  EXPECT_FALSE(corvane::testing::call(d, "reorder_queue_video", {{"videoId", "x"}, {"newIndex", -1}}).ok);
  EXPECT_FALSE(corvane::testing::call(d, "save_watch_settings", {{"settings", {{"trigger_command", "!w"}}}}).ok);
  auto saved = corvane::testing::call(d, "save_watch_settings",
                                      {{"settings", {{"trigger_command", "!w"}, {"require_approval", false}}}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // A command with nothing to return answers with JSON null.
  EXPECT_EQ(saved.value, nullptr);
  auto settings = corvane::testing::call(d, "get_watch_settings");
  // The expected value names only the two fields that were sent, so this also checks that the
  // omitted ones were filled with defaults.
  EXPECT_EQ(settings.value, json::parse(records::write_compact(WatchSettings{"!w", false})));
}

// --- Title lookup ---

class TitleLookup : public WatchTest {
 protected:
  void SetUp() override {
    WatchTest::SetUp();
    // Must come after the base SetUp, which points both endpoints at a closed port. From here the
    // probe and the lookup both reach the fake.
    net::set_endpoint(kWebEndpoint, yt.base());
    net::set_endpoint(kOembedEndpoint, yt.base());
  }
  // As a member it is built before SetUp and outlives TearDown, so its address stays valid for the
  // whole test.
  fakes::FakeYouTube yt;
};

TEST_F(TitleLookup, RepliesAndTheirTitles) {
  struct Case {
    fakes::EmbedReply reply;
    std::optional<std::string> title;
  };
  // Only a string at the top level counts as a title. An empty string is still a title, distinct
  // from none, while a number, a nested title or an HTML page gives none. Redirects are followed.
  const Case cases[] = {
      {{.body = R"({"title":"A \"quoted\" \\ title"})"}, R"(A "quoted" \ title)"},
      {{.body = R"({"title":"Caf\u00e9 \/ bar"})"}, "Café / bar"},
      {{.body = R"({"author":"x"})"}, std::nullopt},
      {{.body = R"({"title":""})"}, ""},
      {{.body = R"({"title":7})"}, std::nullopt},
      {{.body = R"({"nested":{"title":"no"}})"}, std::nullopt},
      {{.body = R"(<html><body>"title":"from html"</body></html>)", .content_type = "text/html"}, std::nullopt},
      {{.body = R"({"title":"Moved"})", .redirect = true}, "Moved"},
      {{.status = 404, .body = R"({"error":"not found"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    yt.reply(c.reply);
    EXPECT_EQ(lookup_title("abc"), c.title) << c.reply.body;
  }
}

TEST_F(TitleLookup, TheVideoAddressIsPercentEncoded) {
  auto e = add_to_queue("https://youtu.be/abc_DEF-12?t=5", "amy", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "A title");
  // The id is cut out first and the address rebuilt in its watch form, so the "?t=5" of the short
  // link never reaches the request. The list also shows that one add makes one request.
  EXPECT_EQ(yt.embed_targets(),
            std::vector<std::string>{"/embed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc_DEF-12"});
}

TEST_F(TitleLookup, SilenceGivesNoTitleWithinTheLimit) {
  // The probe succeeds because the fake does listen, so the 300 ms lookup limit is what ends the
  // wait. The 3 s bound below leaves room for a slow machine.
  set_lookup_timings({.probe = 3000ms, .lookup = 300ms});
  yt.reply({.silent = true});
  const auto began = std::chrono::steady_clock::now();
  auto e = add_to_queue("https://youtu.be/abc", "amy", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

TEST_F(TitleLookup, AClosedProbePortMeansNoLookup) {
  // Only the probed endpoint is closed; the lookup endpoint still points at the fake. No request
  // arriving there shows that the failed probe alone stopped the lookup.
  net::set_endpoint(kWebEndpoint, "http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(lookup_title("abc"), std::nullopt);
  EXPECT_TRUE(yt.embed_targets().empty());
}

// --- The watch server ---

class WatchServer : public WatchTest {
 protected:
  void SetUp() override {
    WatchTest::SetUp();
    // Port 0 lets the system pick a free port. The overlay URL keeps showing the configured 0, so
    // the real port has to be asked for separately.
    net::set_local_port("watch", 0);
    EXPECT_EQ(get_watch_overlay_url(), "http://localhost:0/watch");
    // Asking for the overlay URL starts the server in the background, so its port reads 0 until it
    // is listening.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((port = watch_server_running_port()) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    stop_watch_server();
    // Stopping is not immediate. The wait keeps the base from resetting the queue while the server
    // may still be answering from it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (watch_server_started() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    WatchTest::TearDown();
  }
  std::optional<corvane::testing::RawResponse> get(const std::string& target, const std::string& method = "GET",
                                                   const std::map<std::string, std::string>& headers = {}) {
    return corvane::testing::fetch(port, target, method, headers);
  }
  // The port really in use, filled by the loop in SetUp; the requests and the Host and Origin
  // values are built from it.
  std::uint16_t port = 0;
};

TEST_F(WatchServer, Routes) {
  struct Case {
    std::string method, target;
    int status;
    std::string type;
  };
  // Targets are matched whole and by case, so even a query string gives 404. A known path with the
  // wrong method gives 405 instead.
  const Case cases[] = {
      {"GET", "/watch", 200, "text/html; charset=utf-8"},
      {"GET", "/watch/", 200, "text/html; charset=utf-8"},
      {"GET", "/watch?x=1", 404, "text/plain; charset=UTF-8"},
      {"GET", "/Watch", 404, "text/plain; charset=UTF-8"},
      {"GET", "/api/watch-state", 200, "application/json"},
      {"POST", "/api/watch-state", 200, "application/json"},
      {"GET", "/api/watch-state?x", 404, "text/plain; charset=UTF-8"},
      {"POST", "/api/video-ended", 200, "text/plain; charset=UTF-8"},
      {"GET", "/api/video-ended", 405, "text/plain; charset=UTF-8"},
      {"GET", "/nothing", 404, "text/plain; charset=UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.method);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->headers["content-type"], c.type) << c.target;
  }
  auto page = get("/watch");
  // The page must carry the real port, not the configured 0, and no template placeholder may be
  // left in it.
  EXPECT_NE(page->body.find("'" + std::to_string(port) + "'"), std::string::npos);
  EXPECT_NE(page->body.find(R"(src="http://127.0.0.1:)"), std::string::npos);  // the web host of the setting
  EXPECT_EQ(page->body.find("{{"), std::string::npos);
  EXPECT_EQ(get("/api/video-ended", "POST")->body, "ok");
}

TEST_F(WatchServer, StateBodyByteForByte) {
  // Compared as text rather than parsed, so a change in key order or spacing also fails.
  EXPECT_EQ(get("/api/watch-state")->body, R"({"current":null,"isPlaying":false,"pendingCount":0,"volume":50})");
  auto a = add("aaa");
  add("bbb");
  add("ccc");
  add("ddd", false);
  ASSERT_TRUE(toggle_watch_playback());
  EXPECT_EQ(get("/api/watch-state")->body,
            R"({"current":{"approved":true,"id":")" + a.id +
                R"(","platform":"YouTube","played":false,"submitted_by":"amy","title":null,"url":"https://youtu.be/aaa","video_id":"aaa"},"isPlaying":true,"pendingCount":3,"volume":50})");
}

TEST_F(WatchServer, VideoEndedAdvancesAndStillSavesWhenEmpty) {
  add("aaa");
  add("bbb");
  EXPECT_EQ(get("/api/video-ended", "POST")->body, "ok");
  EXPECT_EQ(get_watch_queue()->current->video_id, "bbb");
  // The ended video moved the queue on to bbb; this skip uses that up, so the next request finds
  // nothing current.
  ASSERT_TRUE(skip_video());
  remove_from_disk(queue_file());  // with the skip's save, handed over by the server's worker
  EXPECT_EQ(get("/api/video-ended", "POST")->body, "ok");
  // Saves are written in the background; without waiting for them the check could run before the
  // file is back.
  storage::drain_writes();
  EXPECT_TRUE(std::filesystem::exists(queue_file()));
}

TEST_F(WatchServer, OtherSitesAreRefused) {
  add("aaa");
  add("bbb");
  const std::string ours = "http://localhost:" + std::to_string(port);
  struct Case {
    std::string method, target;
    std::map<std::string, std::string> headers;
    int status;
    std::string allow_origin;  // "" for none
  };
  // A foreign Host is refused even for reading. A foreign Origin may read but gets no allow
  // header, so a browser withholds the body from that page; its POST is refused outright.
  const Case cases[] = {
      {"GET", "/api/watch-state", {{"Host", "evil.example:" + std::to_string(port)}}, 403, ""},
      {"GET", "/api/watch-state", {{"Origin", "https://evil.example"}}, 200, ""},
      {"GET", "/api/watch-state", {{"Origin", ours}}, 200, ours},
      {"POST", "/api/video-ended", {{"Origin", "https://evil.example"}}, 403, ""},
      {"POST", "/api/video-ended", {{"Origin", ours}}, 200, ours},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.method, c.headers);
    ASSERT_TRUE(r);
    // The message prints the first header, so every case must have at least one.
    EXPECT_EQ(r->status, c.status) << c.target << " " << c.headers.begin()->second;
    EXPECT_EQ(r->has("access-control-allow-origin") ? r->headers["access-control-allow-origin"] : "", c.allow_origin);
  }
  // Of the two POSTs only ours counts, moving aaa to bbb. Had both counted, nothing would be
  // current.
  EXPECT_EQ(get_watch_queue()->current->video_id, "bbb") << "only our own page may skip the video";
}

TEST_F(WatchServer, AnIdleKeepAliveConnectionDoesNotStallOthers) {
  corvane::testing::Connection idle(port);
  ASSERT_TRUE(idle.send(corvane::testing::request_text("GET", "/api/watch-state", port, {}, true)));
  // Reading the whole reply leaves the connection open with no request pending, and it stays open
  // until the test ends.
  ASSERT_TRUE(idle.read_response());
  auto r = get("/api/watch-state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(WatchServer, ASecondCallStartsNoSecondServer) {
  EXPECT_EQ(get_watch_overlay_url(), "http://localhost:0/watch");
  // A second server on port 0 would have been given another port, so an unchanged one means the
  // first is still serving.
  EXPECT_EQ(watch_server_running_port(), port);
}

// Built on WatchTest because the WatchServer fixture would already have started a server on a free
// port.
TEST_F(WatchTest, ATakenPortGivesNoAddressButSaysWhy) {
  corvane::testing::HeldPort holder;
  ASSERT_NE(holder.port(), 0);
  net::set_local_port("watch", holder.port());
  auto refused = get_watch_overlay_url();
  ASSERT_FALSE(refused);
  // Only the start of the message is pinned; the text in brackets is the system's own wording for
  // the bind error.
  EXPECT_TRUE(refused.error().starts_with("The watch server is not running: port " + std::to_string(holder.port()) +
                                          " could not be taken (Address already in use)."))
      << refused.error();
  // Zero means no server is running, so the failed start left nothing behind.
  EXPECT_EQ(watch_server_running_port(), 0);
}

}  // namespace
