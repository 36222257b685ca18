/*
 * Holds what the redemption polls share: replaceable clocks, the background loop and the checks
 * for duplicates and age. A start stores credentials, raises a generation number and spawns the
 * loop, which runs the registered kinds in order, pauses and repeats until it is stopped or
 * replaced. A poll fetches a page with request_redemptions and puts entries through
 * select_redemption, which asks the caller's own id set first and the process-wide registry last.
 */
#include "commands/twitch/redemption_polls.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "fw/runtime.hpp"
#include "records/rfc3339.hpp"
#include "records/source.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono;

// An empty now or steady means the real clock is used. The mutex guards both functions and the
// start time.
struct Clock {
  std::mutex mutex;
  std::function<Instant()> now;
  std::function<steady_clock::time_point()> steady;
  Instant start = time_point_cast<nanoseconds>(system_clock::now());
};
Clock& clock() {
  // Allocated once and not freed, so it can still be used while other static objects are being
  // destroyed at exit.
  static Clock* c = new Clock();
  return *c;
}
// Taken while the program loads, so a redemption made right after the start
// is not "before the start".
[[maybe_unused]] const bool g_start_taken = (clock(), true);

// Plain counts in atomics, so the getters and setters below need no lock. The defaults are 3
// seconds between passes, 1000 ms for duration_second and an age limit of 300 seconds.
std::atomic<long long> g_interval_ms{3000};
std::atomic<long long> g_duration_second_ms{1000};
std::atomic<long long> g_age_limit_s{300};

// Longer than the default age limit of 300 seconds: when an id drops out of the registry after 15
// minutes, a readable redemption time already makes select_redemption call it stale. Raising the
// age limit past this value would break that.
constexpr auto kRegistryKeep = minutes(15);

// --- The loop's state ---
struct Polling {
  std::atomic<bool> active{false};
  // Tells loops apart. After a stop and a quick restart active is true again, so an older loop can
  // learn only from this number that it has been replaced.
  std::atomic<std::uint64_t> generation{0};
  std::mutex mutex;  // credentials and kinds
  std::optional<PollCredentials> credentials;
  // Sorted by order, which sets the sequence within a cycle; kinds with equal order run in the
  // sequence they were registered.
  std::multimap<int, std::pair<std::string, PollKind>> kinds;
};
Polling& polling() {
  static Polling* p = new Polling();
  return *p;
}

void print(std::string_view line) { log::print_progress(line); }

asio::awaitable<void> background_polling_loop(std::uint64_t generation) {
  auto& p = polling();
  print("🚀 [BackgroundPolling] Starting comprehensive polling loop (3s interval)");
  print("   → Smart Home redemptions");
  print("   → Scene Switch redemptions");
  print("   → TTS redemptions");
  for (;;) {
    std::optional<PollCredentials> credentials;
    // Credentials and kinds are copied under the lock and used after it is released, so the mutex
    // is not held across a co_await. A kind registered during a pass joins in the next cycle.
    std::vector<PollKind> kinds;
    {
      std::lock_guard lock(p.mutex);
      // Stopped, or a later start owns the polling now.
      if (!p.active.load() || p.generation.load() != generation) break;
      credentials = p.credentials;
      // Cleared under the same lock, so a later start finds polling free and does not answer that
      // it is already running.
      if (!credentials) p.active = false;
      for (auto& [order, kind] : p.kinds) kinds.push_back(kind.second);
    }
    if (!credentials) {
      print("⚠️ [BackgroundPolling] No credentials available, stopping");
      break;
    }
    for (auto& kind : kinds) {
      // Kinds are awaited one after another, so a slow one delays the rest, and the real cycle is
      // the time of all passes plus the pause.
      auto kind_task = kind(*credentials);
      co_await std::move(kind_task);
    }
    // The interval is read anew in each cycle, so a change applies from the next pause on.
    auto pause_task = pause_for(polling_interval());
    co_await std::move(pause_task);
  }
  print("🛑 [BackgroundPolling] Polling loop ended");
}

}  // namespace

// The replacement clock is copied out and called after the lock is released, so it may itself use
// functions that take the clock's mutex.
Instant poll_now() {
  std::function<Instant()> now;
  {
    std::lock_guard lock(clock().mutex);
    now = clock().now;
  }
  return now ? now() : time_point_cast<nanoseconds>(system_clock::now());
}

// An empty function brings back the system clock.
void set_poll_clock(std::function<Instant()> now) {
  std::lock_guard lock(clock().mutex);
  clock().now = std::move(now);
}

Instant app_start_time() {
  std::lock_guard lock(clock().mutex);
  return clock().start;
}

void set_app_start_time(Instant at) {
  std::lock_guard lock(clock().mutex);
  clock().start = at;
}

milliseconds polling_interval() { return milliseconds(g_interval_ms.load()); }
void set_polling_interval(milliseconds interval) { g_interval_ms = interval.count(); }
seconds redemption_age_limit() { return seconds(g_age_limit_s.load()); }
void set_redemption_age_limit(seconds limit) { g_age_limit_s = limit.count(); }

asio::awaitable<void> pause_for(milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  boost::system::error_code ec;
  // A wait error lands in ec instead of being thrown, so a timer that is cut short just ends the
  // pause early.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

milliseconds duration_second() { return milliseconds(g_duration_second_ms.load()); }
void set_duration_second(milliseconds length) { g_duration_second_ms = length.count(); }

steady_clock::time_point steady_now() {
  std::function<steady_clock::time_point()> now;
  {
    std::lock_guard lock(clock().mutex);
    now = clock().steady;
  }
  return now ? now() : steady_clock::now();
}

void set_steady_clock(std::function<steady_clock::time_point()> now) {
  std::lock_guard lock(clock().mutex);
  clock().steady = std::move(now);
}

std::uint64_t unix_seconds_now() {
  auto s = duration_cast<seconds>(poll_now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Drops the fraction, so 300.9 seconds count as 300. A time later than now gives a negative age,
// which passes an upper limit.
std::int64_t age_seconds(Instant at, Instant now) { return duration_cast<seconds>(now - at).count(); }

std::string display_utc(Instant at) {
  // floor, unlike a plain cast, rounds towards the past, so times before 1970 get the right day
  // and a time of day that is not negative.
  auto day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{at - day};
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  const auto ns = tod.subseconds().count();
  if (ns != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns gives .500, 1500000
    // ns gives .001500, and 1 ns gives .000000001.
    if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
    else out += fmt::format(".{:09}", ns);
  }
  return out + " UTC";
}

std::string debug_form(const std::optional<std::string>& text) {
  return log::outside_some(text);
}

// Answers true to the first caller for an id and false to others while the entry lasts. Expired
// entries are swept on each call, which keeps the map from growing without end. emplace leaves an
// existing entry's time alone, so asking again does not prolong it.
bool RedemptionRegistry::take_up(const std::string& id) {
  const auto now = poll_now();
  std::lock_guard lock(mutex_);
  std::erase_if(taken_, [&](const auto& entry) { return now - entry.second > kRegistryKeep; });
  return taken_.emplace(id, now).second;
}

void RedemptionRegistry::clear() {
  std::lock_guard lock(mutex_);
  taken_.clear();
}

RedemptionRegistry& redemption_registry() {
  static RedemptionRegistry* r = new RedemptionRegistry();
  return *r;
}

bool ProcessedIds::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}
// ids_ answers lookups and order_ remembers the sequence, so both must change under one lock. A
// duplicate returns false and keeps its old place.
bool ProcessedIds::insert(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!ids_.insert(id).second) return false;
  order_.push_back(id);
  return true;
}
void ProcessedIds::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
  order_.clear();
}
// Drops from the front, the oldest: a, b, c, d with a limit of 3 loses a. A limit of 0 empties the
// set.
void ProcessedIds::keep_newest(std::size_t limit) {
  std::lock_guard lock(mutex_);
  while (order_.size() > limit) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}
std::vector<std::string> ProcessedIds::ids() const {
  std::lock_guard lock(mutex_);
  return {order_.begin(), order_.end()};
}
std::size_t ProcessedIds::size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}

// The fields of the page tell the cases apart: no reply means sending failed; a reply that is not
// ok was refused; an ok reply with readable false did not parse, with the reason in unreadable;
// otherwise redemptions is filled.
asio::awaitable<RedemptionPage> request_redemptions(const PollCredentials& credentials, const std::string& reward_id,
                                                    std::string_view status) {
  RedemptionPage page;
  auto reply_task = helix_send(credentials.access_token,
                               channel_points::poll_redemptions(credentials.user_id, reward_id, status), "");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return page;
  page.reply = std::move(*reply);
  if (!page.reply->ok()) co_return page;
  auto read = helix_decode<TwitchRedemptionsResponse>(*page.reply, "");
  if (!read) {
    page.unreadable = read.error();
    co_return page;
  }
  page.readable = true;
  page.redemptions = std::move(read->data);
  co_return page;
}

// Any answer other than Seen means the id has just been added to the set, so callers can use it to
// decide whether the set needs saving.
Selection select_redemption(ProcessedIds& set, const TwitchRedemption& redemption, bool before_start_counts) {
  if (set.contains(redemption.id)) return Selection::Seen;
  // A time that does not parse skips both age checks, and the redemption can still be taken.
  if (auto at = records::parse_rfc3339(redemption.redeemed_at)) {
    if (before_start_counts && *at < app_start_time()) {
      set.insert(redemption.id);
      return Selection::BeforeStart;
    }
    // With the default limit an age of 300 seconds passes and 301 is stale.
    if (age_seconds(*at, poll_now()) > redemption_age_limit().count()) {
      set.insert(redemption.id);
      return Selection::Stale;
    }
  }
  // The loop and a poll command may both get here: only one inserts.
  if (!set.insert(redemption.id)) return Selection::Seen;
  // Asked last, so that seen or stale redemptions leave no entry in the registry. On
  // TakenElsewhere the id stays in this set and is Seen from then on.
  if (!redemption_registry().take_up(redemption.id)) return Selection::TakenElsewhere;
  return Selection::Take;
}

void register_poll_kind(int order, std::string name, PollKind kind) {
  auto& p = polling();
  std::lock_guard lock(p.mutex);
  // Registering a known name swaps the function but keeps the place it already had; the new order
  // value is then ignored.
  for (auto& [o, k] : p.kinds)
    if (k.first == name) {
      k.second = std::move(kind);
      return;
    }
  p.kinds.emplace(order, std::make_pair(std::move(name), std::move(kind)));
}

Task<void> start_background_redemption_polling(AppState& state) {
  auto& p = polling();
  // A quick way out before credentials are fetched. The check that decides is the one under the
  // lock below. Already running counts as success.
  if (p.active.load()) {
    print("🔄 [BackgroundPolling] Already running, skipping start");
    co_return std::expected<void, std::string>{};
  }
  auto access = helix_access(state, "Not authenticated", "No user ID");
  if (!access) co_return std::unexpected(access.error());
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(p.mutex);
    // Two starts may both get past the first check; the mutex lets one of them find active false,
    // and the other leaves with generation still 0.
    if (!p.active.load()) {
      p.credentials = PollCredentials{access->access_token, access->user_id};
      // A loop of an earlier start that has not yet seen its stop ends at its next cycle.
      generation = ++p.generation;
      p.active = true;
    }
  }
  if (generation == 0) {
    print("🔄 [BackgroundPolling] Already running, skipping start");
    co_return std::expected<void, std::string>{};
  }
  print("🚀 [BackgroundPolling] Starting background redemption polling (3s interval)");
  // Detached, so the command returns at once and does not wait for the first pass.
  asio::co_spawn(fw::Runtime::global().executor(), background_polling_loop(generation), asio::detached);
  co_return std::expected<void, std::string>{};
}

// Only lowers the flag. The loop looks at it at the top of a cycle, so a pass under way is
// finished first.
asio::awaitable<void> stop_background_redemption_polling() {
  polling().active = false;
  print("⏹️ [BackgroundPolling] Stopped background redemption polling");
  co_return;
}

bool background_polling_active() { return polling().active.load(); }

// Differs from a plain stop in also dropping the stored credentials, so they do not outlast the
// sign-in. The loop works on a copy per cycle, so a pass under way still has its own.
void stop_background_polling_for_sign_out() {
  auto& p = polling();
  p.active = false;
  std::lock_guard lock(p.mutex);
  p.credentials.reset();
}

}  // namespace corvane::twitch
