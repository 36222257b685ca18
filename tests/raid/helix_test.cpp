// Starting and cancelling raids, the own stream's uptime, and the auto-raid
// scheduler on a clock the tests advance by hand.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <fstream>

#include "config/twitch.hpp"
#include "raid_test_support.hpp"
#include "records/rfc3339.hpp"

namespace corvane::raid::testing {
namespace {

using nlohmann::json;
using fakes::ScriptedReply;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Adds nothing to the shared fixture but gives the command tests a suite name apart from the
// scheduler's, which needs a different SetUp.
class RaidCommands : public RaidTest {};

// Walks the mapping from a Helix status to the text the user sees. Each row scripts one reply and
// then sends one start, so a reply is used up before the next row queues its own.
TEST_F(RaidCommands, StartRaidAnswersByStatus) {
  struct Row {
    int status;
    std::string body;
    std::string expected;
    ScriptedReply::Kind kind = ScriptedReply::Kind::Normal;
  };
  // The 400 rows pin how the body is searched. "offline and yourself" gets the offline text, so
  // that word is tested first, and "Offline" falls through to the generic text, so the match is
  // case-sensitive. An unreadable body counts as empty. 599 has no reason phrase, hence the
  // placeholder in the expected text.
  const std::vector<Row> rows = {
      {400, "target is offline", "Target streamer is offline."},
      {400, "cannot raid yourself", "You cannot raid yourself."},
      {400, "offline and yourself", "Target streamer is offline."},
      {400, "Offline", "Bad request: Offline"},
      {400, "", "Bad request: ", ScriptedReply::Kind::Unreadable},
      {401, "x", "Authentication expired. Please re-login."},
      {403, "no", "Failed to start raid: 403 Forbidden - no"},
      {404, "x", "Target streamer not found or not live."},
      {409, "x", "You already have a raid in progress. Cancel it first or wait for it to complete."},
      {429, "x", "Rate limited. Please wait a moment and try again."},
      {599, "odd", "Failed to start raid: 599 <unknown status code> - odd"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    helix.script("POST", "/helix/raids", {r.status, r.body, r.kind});
    EXPECT_EQ(run(start_raid(*state, "7")).error(), r.expected);
  }
  // The 403 row's message also reaches the log, with the same wording as the returned error.
  EXPECT_EQ(log.count("[Raid] Failed to start raid: 403 Forbidden - no"), 1);
  helix.script("POST", "/helix/raids", {204, ""});
  EXPECT_EQ(run(start_raid(*state, "7")), true);
  EXPECT_EQ(log.count("[Raid] Started raid to broadcaster: 7"), 1);
}

TEST_F(RaidCommands, AnIdCannotAddParameters) {
  // Empties the fake's record so that the size check below counts this one call.
  helix.clear_requests();
  helix.script("POST", "/helix/raids", {204, ""});
  // The id must be percent-encoded as one value: & becomes %26, = becomes %3D and # becomes %23.
  // Left raw, the & would open a second to_broadcaster_id and the # would start a fragment.
  ASSERT_TRUE(run(start_raid(*state, "7&to_broadcaster_id=8#x")));
  auto seen = helix.helix_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "from_broadcaster_id=1&to_broadcaster_id=7%26to_broadcaster_id%3D8%23x");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Client-Id"), std::string(config::TWITCH_CLIENT_ID));
}

TEST_F(RaidCommands, CancelRaid) {
  struct Row {
    int status;
    std::optional<std::string> error;
  };
  // A 404 means there was nothing to cancel, which is as good as a cancelled raid, so two of the
  // three rows succeed and the log line is expected twice.
  for (const auto& r : std::vector<Row>{{204, {}}, {404, {}}, {401, "Failed to cancel raid: 401 Unauthorized - b"}}) {
    SCOPED_TRACE(r.status);
    helix.script("DELETE", "/helix/raids", {r.status, r.status == 204 ? "" : "b"});
    auto got = run(cancel_raid(*state));
    if (r.error) { EXPECT_EQ(got.error(), *r.error); }
    else { EXPECT_EQ(got, true); }
  }
  EXPECT_EQ(log.count("[Raid] Cancelled raid"), 2);
}

TEST_F(RaidCommands, TransportFailuresAndCredentials) {
  // Port 1 on the loopback address stands for a server that cannot be reached, so the failure
  // comes from the connection and not from a status. SetUp points the endpoint back at the fake
  // for the next test.
  net::set_endpoint(twitch::kHelixEndpoint, "http://127.0.0.1:1");
  auto started = run(start_raid(*state, "7"));
  // The prefix is 15 characters long, so a size above 15 demands some detail after it.
  EXPECT_TRUE(started.error().starts_with("Network error: ") && started.error().size() > 15) << started.error();
  auto cancelled = run(cancel_raid(*state));
  EXPECT_TRUE(cancelled.error().starts_with("Failed to cancel raid: ")) << cancelled.error();
  EXPECT_EQ(log.count("Failed to start raid"), 0);
  // The endpoint is still unreachable here. Getting these texts instead of a network error shows
  // that the credentials are checked before a request goes out.
  sign_out();
  EXPECT_EQ(run(start_raid(*state, "7")).error(), "Not authenticated");
  EXPECT_EQ(run(cancel_raid(*state)).error(), "Not authenticated");
  sign_in("tok", std::nullopt);
  EXPECT_EQ(run(start_raid(*state, "7")).error(), "No user ID");
  EXPECT_EQ(run(cancel_raid(*state)).error(), "No user ID");
}

// Scripts no replies: the fake applies its own raid rules, so the commands are tested against a
// raid that stays pending from one call to the next.
TEST_F(RaidCommands, ThePendingRaidOfTheFake) {
  helix.raids().add_channel(channel("D", live(100)));
  EXPECT_EQ(run(start_raid(*state, "D")), true);
  EXPECT_EQ(helix.raids().pending_raid(), "D");
  EXPECT_EQ(run(start_raid(*state, "D")).error(),
            "You already have a raid in progress. Cancel it first or wait for it to complete.");
  EXPECT_EQ(run(cancel_raid(*state)), true);
  EXPECT_EQ(run(cancel_raid(*state)), true);  // none pending: 404
  // "1" is the user id that sign_in stores by default, so this is the own channel.
  EXPECT_EQ(run(start_raid(*state, "1")).error(), "You cannot raid yourself.");
  helix.raids().add_channel(channel("E", std::nullopt));
  EXPECT_EQ(run(start_raid(*state, "E")).error(), "Target streamer is offline.");
}

TEST_F(RaidCommands, Uptime) {
  const auto start = *records::parse_rfc3339("2024-01-01T00:00:00Z");
  // The cast is explicit because the system clock may tick more coarsely than nanoseconds.
  const auto at = [&](std::chrono::nanoseconds after) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(start + after);
  };
  struct Row {
    const char* started_at;
    std::chrono::nanoseconds after;
    std::optional<double> hours;
  };
  // Uptime is counted in whole minutes and then divided by 60: 2 h 59 min 59 s is 179 minutes, and
  // 30 seconds is 0. 02:00 at +02:00 is midnight UTC, so one hour later gives 1.0. A start in the
  // future stays negative, and a start that cannot be parsed gives no value, not an error.
  for (const auto& r : std::vector<Row>{{"2024-01-01T00:00:00Z", 2h + 59min + 59s, 179.0 / 60},
                                        {"2024-01-01T00:00:00Z", 30s, 0.0},
                                        {"2024-01-01T02:00:00+02:00", 1h, 1.0},
                                        {"2024-01-01T00:00:00Z", -1h, -1.0},
                                        {"yesterday", 1h, std::nullopt}}) {
    SCOPED_TRACE(r.started_at);
    own_stream(5, "en", "509658", {}, r.started_at);
    auto hours = run(fetch_stream_uptime_hours("tok", "1", at(r.after)));
    ASSERT_TRUE(hours) << hours.error();
    EXPECT_EQ(*hours, r.hours);
  }
  helix.set_live(std::nullopt);
  EXPECT_EQ(run(fetch_stream_uptime_hours("tok", "1", at(1h))), std::nullopt);
  // A 401 reads as "no stream" through this function, whereas the scheduler test below expects a
  // revoked token to be logged as an error.
  helix.script("GET", "/helix/streams", {401, "{}"});
  EXPECT_EQ(run(fetch_stream_uptime_hours("tok", "1", at(1h))), std::nullopt);
  // A stream item without started_at is a malformed reply and does surface as an error, unlike the
  // unparsable date above.
  helix.script("GET", "/helix/streams", {200, R"({"data":[{}]})"});
  EXPECT_TRUE(run(fetch_stream_uptime_hours("tok", "1", at(1h))).error().starts_with("Failed to parse stream info: "));
}

// The fake's own rules for the raid routes: pages with cursors, the limits.
TEST_F(RaidCommands, TheFakeHelixPagesAndRefuses) {
  // 120 followers need two pages at the limit of 100: f0 to f99, then f100 to f119.
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    ids.push_back("f" + std::to_string(i));
    helix.raids().add_channel(channel(ids.back(), std::nullopt));
  }
  helix.raids().set_followers(ids);
  const auto get = [&](std::string path, std::string query) {
    // With exceptions switched off, json::parse yields a discarded value for a body that is not
    // JSON, so refused requests can go through the same helper.
    auto reply = run(twitch::helix_send("tok", {http::Method::Get, std::move(path), std::move(query), {}}, ""));
    EXPECT_TRUE(reply) << reply.error();
    return std::make_pair(reply->status, json::parse(reply->body, nullptr, false));
  };
  auto [status, first] = get("/helix/channels/followers", "broadcaster_id=1&first=100");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(first["data"].size(), 100u);
  EXPECT_EQ(first["total"], 120);
  // The first page's cursor asks for the rest. The last page has an empty pagination object, which
  // is how a caller knows to stop.
  auto [status2, rest] = get("/helix/channels/followers",
                             "broadcaster_id=1&first=100&after=" + first["pagination"]["cursor"].get<std::string>());
  EXPECT_EQ(rest["data"].size(), 20u);
  EXPECT_EQ(rest["data"][0]["user_id"], "f100");
  EXPECT_EQ(rest["pagination"], json::object());
  EXPECT_EQ(get("/helix/channels/followers", "broadcaster_id=1&first=101").first, 400);
  std::string many;
  // Builds id=0&id=1 and so on up to id=100, which is 101 ids and one above the limit.
  for (int i = 0; i < 101; ++i) many += (i ? "&id=" : "id=") + std::to_string(i);
  EXPECT_EQ(get("/helix/users", many).first, 400);
  // Dropping the leading "id=" turns the query into user_id=0&id=1&id=2 and so on. It holds a
  // single user_id, so the limit on that key is not reached.
  EXPECT_EQ(get("/helix/streams", "user_id=" + many.substr(3)).first, 200);  // one key, one value
  auto wrong = run(twitch::helix_send("nope", {http::Method::Get, "/helix/streams/followed", "user_id=1", {}}, ""));
  EXPECT_EQ(wrong->status, 401);
}

// Time that moves only when the test says so; each sleep is recorded.
class ManualClock final : public AutoRaidClock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The timer has no real deadline, so a sleep ends when advance or release cancels it. The sleep
  // is registered and counted before the wait begins, which lets wait_sleeps return slightly
  // before the task is suspended.
  asio::awaitable<void> sleep(std::chrono::seconds duration) override {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    bool released = false;
    {
      // The block ends the lock before the co_await below. A mutex held across a suspension would
      // block advance, and the coroutine might resume on another thread than the one that locked
      // it.
      std::lock_guard lock(mutex_);
      released = released_;
      if (!released) waiting_.emplace_back(now_ + duration, timer);
      ++sleeps_;
    }
    changed_.notify_all();
    if (released) co_return;
    boost::system::error_code ignored;
    // Cancelling completes the wait with an error code. Redirecting it keeps use_awaitable from
    // throwing, so a wake-up looks like a normal return.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Wakes every sleeper whose time has come (on its own strand).
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    std::erase_if(waiting_, [&](auto& w) {
      // A deadline equal to the current time counts as reached, so advancing by exactly the
      // sleep's length wakes it.
      if (w.first > now_) return false;
      // The cancel is posted because a timer must not be used from two threads at once. On a
      // strand it also runs after the task has begun its wait; a cancel before that would wake
      // nobody. The lambda's copy of the pointer keeps the timer alive once the entry is erased.
      asio::post(w.second->get_executor(), [t = w.second] { t->cancel(); });
      return true;
    });
  }
  // Wakes every sleeper and makes later sleeps return at once, so a task
  // between two checks cannot begin a sleep that nobody wakes.
  void release() {
    // sleep reads released_ under this same lock, so a sleep is either already in the list and
    // gets cancelled, or sees the flag and returns.
    std::lock_guard lock(mutex_);
    released_ = true;
    for (auto& w : waiting_) asio::post(w.second->get_executor(), [t = w.second] { t->cancel(); });
    waiting_.clear();
  }
  // Moves the time, forwards or backwards, without waking anyone. Sleepers whose deadline is
  // passed this way stay asleep until the next advance.
  void set(std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  // Waits until `count` sleeps have begun in all.
  bool wait_sleeps(int count) {
    // The count is a running total, not the number now asleep. A scheduler sleeps after each
    // check, so with one task the n-th sleep means that the n-th check is done and its log lines
    // can be examined. False means ten seconds went by.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sleeps_ >= count; });
  }

 private:
  // Guards the time, the list, the counter and the flag, which the test thread and the scheduler's
  // tasks share.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::system_clock::time_point now_;
  // Each sleeper's wake-up time on the manual clock, with the timer that holds it.
  std::vector<std::pair<std::chrono::system_clock::time_point, std::shared_ptr<asio::steady_timer>>> waiting_;
  int sleeps_ = 0;
  bool released_ = false;
};

class AutoRaid : public RaidTest {
 protected:
  // The clock is replaced before a test can start a scheduler, so no task sleeps in real time.
  void SetUp() override {
    RaidTest::SetUp();
    set_auto_raid_clock(clock);
    own_stream(100, "en", "509658", {}, "2024-01-01T00:00:00Z");
  }
  // The order matters. The running flag is cleared first so that woken tasks end; released
  // earlier, they would loop without pause. The clock and the fake may go away once no task is
  // left to use them.
  void TearDown() override {
    clear_auto_raid_running();
    clock->release();
    EXPECT_TRUE(eventually([] { return auto_raid_tasks() == 0; }));
    set_auto_raid_clock(nullptr);
    RaidTest::TearDown();
  }
  // The clock `hours` after the own stream started.
  void at_hours(double hours) {
    // A duration in fractional hours allows values such as 47.5, which the cast turns into the
    // clock's own ticks.
    clock->set(*records::parse_rfc3339("2024-01-01T00:00:00Z") +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double, std::ratio<3600>>(hours)));
  }
  // A failed ASSERT here leaves this helper and marks the test as failed, but the test body goes
  // on.
  void start() { ASSERT_TRUE(run(start_auto_raid_scheduler(state))); }
  std::size_t stream_requests() const {
    std::size_t n = 0;
    for (const auto& r : helix.helix_requests()) n += r.path == "/helix/streams";
    return n;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
};

// 47.5 hours is the exact trigger, so the first check fires without a sleep. The saved config
// keeps its time and preset and loses just the enabled flag, and this way of ending does not log
// the "stopped" line.
TEST_F(AutoRaid, TheTriggerPointSwitchesAutoRaidOffAndEnds) {
  // Waits for the write, so that the first check finds the config enabled.
  ASSERT_TRUE(save_auto_raid_config({true, "05:00", "most_viewers"}).wait());
  at_hours(47.5);
  start();
  EXPECT_TRUE(eventually([] { return auto_raid_tasks() == 0; }));
  EXPECT_FALSE(auto_raid_running());
  EXPECT_EQ(get_auto_raid_config(), (AutoRaidConfig{false, "05:00", "most_viewers"}));
  storage::drain_writes();  // the switch-off is handed over; its line follows the write
  EXPECT_EQ(log.count("[AutoRaid] Stream uptime: 47.5 hours"), 1);
  EXPECT_EQ(log.count("[AutoRaid] Auto-raid trigger point reached at 47.5 hours"), 1);
  EXPECT_EQ(log.count("[Raid] Saved auto-raid config: enabled=false"), 1);
  EXPECT_EQ(log.count("[AutoRaid] Scheduler stopped"), 0);
  EXPECT_EQ(log.count("[AutoRaid] Scheduler started"), 2);  // the command's line and the task's
}

TEST_F(AutoRaid, BelowTheTriggerItChecksEveryPeriodUntilStopped) {
  ASSERT_TRUE(save_auto_raid_config({true, "03:00", "recent_raiders"}).wait());
  at_hours(47.4);
  start();
  ASSERT_TRUE(clock->wait_sleeps(1));
  EXPECT_TRUE(auto_raid_running());
  EXPECT_EQ(log.count("[AutoRaid] Stream uptime: 47.4 hours"), 1);
  // The two steps add up to 300 seconds, which brings the uptime to about 47.48 hours, still below
  // the trigger.
  clock->advance(299s);
  clock->advance(1s);
  ASSERT_TRUE(clock->wait_sleeps(2));
  EXPECT_EQ(stream_requests(), 2u);
  // The next period would carry the uptime past 47.5 hours. The config is still enabled
  // afterwards, so a woken task looks at the stop before it makes another check.
  clear_auto_raid_running();
  clock->advance(kAutoRaidCheckPeriod);
  EXPECT_TRUE(eventually([] { return auto_raid_tasks() == 0; }));
  EXPECT_EQ(log.count("[AutoRaid] Scheduler stopped"), 1);
  EXPECT_EQ(get_auto_raid_config()->enabled, true);
}

// No config is saved, so the default applies, which is disabled. At 50 hours a check would fire if
// it looked at the stream; instead the task goes on sleeping and sends no request.
TEST_F(AutoRaid, DisabledSendsNothing) {
  at_hours(50);
  start();
  ASSERT_TRUE(clock->wait_sleeps(1));
  clock->advance(kAutoRaidCheckPeriod);
  ASSERT_TRUE(clock->wait_sleeps(2));
  EXPECT_TRUE(helix.helix_requests().empty());
  EXPECT_TRUE(auto_raid_running());
}

TEST_F(AutoRaid, EachCheckReadsTheCurrentSignIn) {
  ASSERT_TRUE(save_auto_raid_config({true, "03:00", "recent_raiders"}).wait());
  at_hours(10);
  start();
  ASSERT_TRUE(clock->wait_sleeps(1));
  // The token expires: the check says so instead of "not streaming".
  helix.revoke_token("tok");
  // The sign-in is still stored, but the fake now refuses its token.
  clock->advance(kAutoRaidCheckPeriod);
  ASSERT_TRUE(clock->wait_sleeps(2));
  EXPECT_EQ(log.count("[AutoRaid] Error checking stream: 401 Unauthorized"), 1);
  EXPECT_EQ(log.count("[AutoRaid] Not currently streaming"), 0);
  // A new sign-in reaches the running scheduler.
  helix.add_user("tok2", {"1", "amy", "Amy", "affiliate"});
  sign_in("tok2");
  clock->advance(kAutoRaidCheckPeriod);
  ASSERT_TRUE(clock->wait_sleeps(3));
  auto seen = helix.helix_requests();
  // One request for each check so far: the first, the refused one and the one with the new token.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok2");
  // Two periods after 10 hours is about 10.17, which is logged with one decimal as 10.2.
  EXPECT_EQ(log.count("[AutoRaid] Stream uptime: 10.2 hours"), 1);
  sign_out();
  clock->advance(kAutoRaidCheckPeriod);
  ASSERT_TRUE(clock->wait_sleeps(4));
  EXPECT_EQ(log.count("[AutoRaid] Error checking stream: Not authenticated"), 1);
  helix.set_live(std::nullopt);
  sign_in("tok2");
  clock->advance(kAutoRaidCheckPeriod);
  ASSERT_TRUE(clock->wait_sleeps(5));
  EXPECT_EQ(log.count("[AutoRaid] Not currently streaming"), 1);
}

TEST_F(AutoRaid, AStopAndAStartWithinOneSleepLeaveOneTask) {
  start();
  ASSERT_TRUE(clock->wait_sleeps(1));
  EXPECT_TRUE(run(start_auto_raid_scheduler(state)));  // running: nothing new
  EXPECT_EQ(auto_raid_tasks(), 1);
  // The old task is still asleep when the new one starts, so two exist for a while. The running
  // flag is set again by the time the old one wakes, so it must recognise that its own run is over
  // and cannot go by the flag alone.
  clear_auto_raid_running();
  start();
  ASSERT_TRUE(clock->wait_sleeps(2));
  EXPECT_EQ(auto_raid_tasks(), 2);
  clock->advance(kAutoRaidCheckPeriod);
  EXPECT_TRUE(eventually([] { return auto_raid_tasks() == 1; }));
  EXPECT_EQ(log.count("[AutoRaid] Scheduler stopped"), 1);
  EXPECT_TRUE(auto_raid_running());
}

TEST_F(AutoRaid, Status) {
  at_hours(40);
  // Without a running scheduler the uptime stays empty although the stream is live.
  EXPECT_EQ(run(get_auto_raid_status(*state)), (AutoRaidStatus{false, false, std::nullopt, std::nullopt}));
  start();
  // The time left is 47.5 minus the uptime, here 7.5 hours. At 50 hours it is held at 0.0 and does
  // not go negative.
  EXPECT_EQ(run(get_auto_raid_status(*state)), (AutoRaidStatus{false, true, 40.0, 7.5}));
  at_hours(50);
  EXPECT_EQ(run(get_auto_raid_status(*state)), (AutoRaidStatus{false, true, 50.0, 0.0}));
  // A failed lookup or a missing sign-in empties both numbers and still counts as a successful
  // status.
  helix.script("GET", "/helix/streams", {401, "{}"});
  EXPECT_EQ(run(get_auto_raid_status(*state)), (AutoRaidStatus{false, true, std::nullopt, std::nullopt}));
  sign_out();
  EXPECT_EQ(run(get_auto_raid_status(*state)), (AutoRaidStatus{false, true, std::nullopt, std::nullopt}));
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is read. An object without the required keys fails the whole status.
  std::ofstream(app_data_file("auto_raid_config.json")) << "{}";
  EXPECT_EQ(run(get_auto_raid_status(*state)).error(), "Failed to load auto-raid config");
}

// A refused start must leave neither the running flag nor a task behind.
TEST_F(AutoRaid, StartingNeedsASignIn) {
  sign_out();
  EXPECT_EQ(run(start_auto_raid_scheduler(state)).error(), "Not authenticated");
  EXPECT_FALSE(auto_raid_running());
  sign_in("tok", std::nullopt);
  EXPECT_EQ(run(start_auto_raid_scheduler(state)).error(), "No user ID");
  EXPECT_EQ(auto_raid_tasks(), 0);
}

}  // namespace
}  // namespace corvane::raid::testing
