// The auto-raid watch: a check at once, then every 300 s; at 47.5 hours of
// uptime it switches auto-raid off in its file and ends. The credentials are
// read at every check, so a new sign-in reaches a running scheduler. Each
// start and stop advances a generation: a task whose generation is stale
// ends at its wake-up, so a stop and a start within one sleep leave one task.
#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/background.hpp"
#include "commands/raid/raid.hpp"
#include "fw/runtime.hpp"
#include "raid_log.hpp"

namespace corvane::raid {
namespace {

namespace asio = boost::asio;

class SystemClock final : public AutoRaidClock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::seconds duration) override {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

struct AutoRaidState {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> tasks{0};
  std::mutex clock_mutex;
  std::shared_ptr<AutoRaidClock> clock = std::make_shared<SystemClock>();
};

AutoRaidState& auto_raid_state() {
  static AutoRaidState& state = *new AutoRaidState();  // never destroyed: tasks outlive static destructors
  return state;
}

std::shared_ptr<AutoRaidClock> current_clock() {
  auto& s = auto_raid_state();
  std::lock_guard lock(s.clock_mutex);
  return s.clock;
}

bool current(std::uint64_t generation) {
  auto& s = auto_raid_state();
  return s.running.load() && s.generation.load() == generation;
}

std::expected<twitch::HelixAccess, std::string> access_of(const std::weak_ptr<AppState>& weak) {
  auto state = weak.lock();
  if (!state) return std::unexpected(std::string("Not authenticated"));
  return twitch::helix_access(*state, "Not authenticated");
}

// One check; true when the trigger point was reached (the task then ends).
asio::awaitable<bool> check_once(const std::weak_ptr<AppState>& weak) {
  auto config = get_auto_raid_config();
  if (!config || !config->enabled) co_return false;
  auto access = access_of(weak);
  if (!access) {
    raid_log()->error("[AutoRaid] Error checking stream: {}", access.error());
    co_return false;
  }
  auto check_task = check_stream_uptime(access->access_token, access->user_id, current_clock()->now());
  UptimeCheck check = co_await std::move(check_task);
  if (check.kind == UptimeCheck::Refused || check.kind == UptimeCheck::Failed) {
    raid_log()->error("[AutoRaid] Error checking stream: {}", log::outside(check.text));
    co_return false;
  }
  if (check.kind == UptimeCheck::NotLive) {
    raid_log()->debug("[AutoRaid] Not currently streaming");
    co_return false;
  }
  raid_log()->info("[AutoRaid] Stream uptime: {:.1f} hours", check.hours);
  if (check.hours < kAutoRaidTriggerHours) co_return false;
  raid_log()->info("[AutoRaid] Auto-raid trigger point reached at {:.1f} hours", check.hours);
  AutoRaidConfig off = *config;
  off.enabled = false;
  storage::hand_over(save_auto_raid_config(off).write, [](const std::string& error) {
    raid_log()->error("[AutoRaid] Could not switch auto-raid off: {}", error);
  });
  co_return true;
}

asio::awaitable<void> auto_raid_scheduler(std::weak_ptr<AppState> weak, std::uint64_t generation) {
  auto& s = auto_raid_state();
  raid_log()->info("[AutoRaid] Scheduler started");
  for (;;) {
    if (!current(generation)) {
      raid_log()->info("[AutoRaid] Scheduler stopped");
      break;
    }
    auto check_task = check_once(weak);
    const bool triggered = co_await std::move(check_task);
    if (triggered) {
      // Only this task's own run ends here; a newer start keeps its flag.
      if (s.generation.load() == generation) s.running = false;
      break;
    }
    auto sleep_task = current_clock()->sleep(kAutoRaidCheckPeriod);
    co_await std::move(sleep_task);
  }
}

}  // namespace

void set_auto_raid_clock(std::shared_ptr<AutoRaidClock> clock) {
  auto& s = auto_raid_state();
  std::lock_guard lock(s.clock_mutex);
  s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

bool auto_raid_running() { return auto_raid_state().running.load(); }

void clear_auto_raid_running() {
  auto& s = auto_raid_state();
  s.running = false;
  ++s.generation;
}

int auto_raid_tasks() { return auto_raid_state().tasks.load(); }

Task<void> start_auto_raid_scheduler(std::shared_ptr<AppState> state) {
  auto& s = auto_raid_state();
  if (s.running.load()) co_return std::expected<void, std::string>{};
  auto access = twitch::helix_access(*state, "Not authenticated");
  if (!access) co_return std::unexpected(access.error());
  bool expected = false;
  if (!s.running.compare_exchange_strong(expected, true)) co_return std::expected<void, std::string>{};
  const std::uint64_t generation = ++s.generation;
  ++s.tasks;
  // A strand of its own: the clock's wake-ups and the task's waits never race.
  asio::co_spawn(asio::make_strand(fw::Runtime::global().executor()),
                 auto_raid_scheduler(std::weak_ptr<AppState>(state), generation), [](std::exception_ptr failure) {
                   --auto_raid_state().tasks;
                   if (failure) raid_log()->error("[AutoRaid] Scheduler ended by a failure");
                 });
  raid_log()->info("[AutoRaid] Scheduler started");
  // Its next wake-up finds it stopped; a sleep in progress ends with the runtime's stop.
  background::add("the auto-raid scheduler", clear_auto_raid_running);
  co_return std::expected<void, std::string>{};
}

Task<AutoRaidStatus> get_auto_raid_status(AppState& state) {
  auto config = get_auto_raid_config();
  if (!config) co_return std::unexpected(config.error());
  AutoRaidStatus status{config->enabled, auto_raid_running(), std::nullopt, std::nullopt};
  if (!status.is_running) co_return status;
  auto copied = state.twitch_state.with([](TwitchState& t) { return std::make_pair(t.access_token, t.user_id); });
  if (!copied) co_return std::unexpected(copied.error());
  auto [token, user_id] = std::move(*copied);
  if (!token || !user_id) co_return status;
  auto check_task = check_stream_uptime(*token, *user_id, current_clock()->now());
  UptimeCheck check = co_await std::move(check_task);
  if (check.kind == UptimeCheck::Live) {
    status.stream_uptime_hours = check.hours;
    status.hours_until_trigger = std::max(kAutoRaidTriggerHours - check.hours, 0.0);
  }
  co_return status;
}

}  // namespace corvane::raid
