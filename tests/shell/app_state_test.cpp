// Defaults of the shared state and its lock rules.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <unordered_map>
#include <thread>

#include "state/app_state.hpp"
#include "state/cooldowns.hpp"

namespace corvane {
namespace {

// value() throws if a part cannot be read, so a copy that fails ends the test instead of comparing
// rubbish. The checks joined by || fail as one: the message shows that some field of the group is
// set, not which.
TEST(AppState, StartsWithItsDefaults) {
  auto s = AppState::create();
  auto obs = s->obs_state.copy().value();
  EXPECT_EQ(obs.host, "localhost");
  EXPECT_EQ(obs.port, 4455);
  EXPECT_FALSE(obs.connected || obs.streaming || obs.recording);
  EXPECT_FALSE(obs.password || obs.current_scene);
  auto voice = s->voice_state.copy().value();
  EXPECT_TRUE(voice.enabled);
  EXPECT_FALSE(voice.listening);
  EXPECT_EQ(voice.wake_word, "Hey Corvane");
  EXPECT_FALSE(voice.last_command);
  auto twitch = s->twitch_state.copy().value();
  EXPECT_FALSE(twitch.user_id || twitch.user_name || twitch.channel_id || twitch.access_token || twitch.extra_text ||
               twitch.broadcaster_type || twitch.connected || twitch.authenticated);
  auto hue = s->hue_state.copy().value();
  EXPECT_TRUE(hue.lights.empty() && hue.rooms.empty());
  EXPECT_FALSE(hue.bridge_ip || hue.username || hue.connected);
}

TEST(AppState, AFailureInsideALockPoisonsOnlyThatPart) {
  auto s = AppState::create();
  // The lambda needs its written int result because its body only throws and would otherwise be
  // deduced as void. The exception still reaches the caller; the poisoning is what it leaves
  // behind.
  EXPECT_THROW((void)s->hue_state.with([](HueState&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(s->hue_state.copy().error(), "poisoned lock: another task failed inside");
  // Overwriting the whole value does not heal the part either: replace is refused with the same
  // text as copy.
  EXPECT_EQ(s->hue_state.replace(HueState{}).error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(s->obs_state.copy().has_value());
}

TEST(AppState, PartsLockIndependently) {
  auto s = AppState::create();
  // One promise reports that the lock is taken, the other tells the holder to let go.
  std::promise<void> held, release;
  std::thread holder([&] {
    (void)s->hue_state.with([&](HueState&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  // Without this wait the OBS read could run before the thread holds the Hue part, and would then
  // prove nothing.
  held.get_future().wait();
  // The OBS part answers while the Hue part is held.
  EXPECT_EQ(s->obs_state.copy()->port, 4455);
  // The release has to come before the join, since the holder leaves its lock only after it.
  release.set_value();
  holder.join();
}

// A stream's viewers arrive one a second, each cooling down 60 s: the map of
// last uses stays bounded, and a sweep never frees a viewer still cooling down.
TEST(Cooldowns, TheMapOfLastUsesStaysBoundedAndKeepsWhoStillWaits) {
  constexpr std::uint64_t kCooldown = 60;
  std::unordered_map<std::string, std::uint64_t> last_use;
  std::size_t sweep_at = state::kCooldownSweepFloor;
  std::size_t largest = 0;
  const std::uint64_t start = 1000;
  // Every pass adds a new name, so without sweeps the map would grow to ten times the floor.
  for (std::uint64_t now = start; now < start + 10 * state::kCooldownSweepFloor; ++now) {
    last_use["viewer" + std::to_string(now)] = now;
    // A use 60 s old has expired, one 59 s old has not. The unsigned difference cannot wrap, as no
    // stored time is later than now.
    state::forget_expired_cooldowns(last_use, sweep_at, [&](std::uint64_t at) { return now - at >= kCooldown; });
    largest = std::max(largest, last_use.size());
    // Checks the newest entry and the oldest one still cooling down, 59 s back. At now = 1010 the
    // latter would be 951, before the first viewer, so it is skipped.
    for (std::uint64_t back : {std::uint64_t{0}, kCooldown - 1})
      if (now - back >= start) { ASSERT_TRUE(last_use.contains("viewer" + std::to_string(now - back))) << now << " " << back; }
  }
  EXPECT_LE(largest, state::kCooldownSweepFloor);
  EXPECT_LT(last_use.size(), state::kCooldownSweepFloor);
}

}  // namespace
}  // namespace corvane
