/*
 * Lets plain tests run the raid coroutines to completion against a fake Helix server. For each
 * test the fixture sets up a temporary home, points the Helix endpoint at the fake, shortens the
 * timeout and signs in a fresh state as user 1. A test then shapes the fake's channels or own
 * stream, calls a command through run, and checks the result, the recorded requests or the
 * captured log lines.
 */
#pragma once
// The raid commands against the fake Helix, with a temporary home.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "commands/raid/raid.hpp"
#include "fakes/twitch_helix.hpp"
#include "fw/runtime.hpp"
#include "log_lines.hpp"
#include "net/endpoints.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::raid::testing {

// Blocks the calling thread until the task ends and rethrows what it throws, so references passed
// to the task stay valid. Calling it on a runtime thread could deadlock.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

using corvane::testing::eventually;

// Omitting the stream makes the channel live with default values; nullopt makes it offline.
inline fakes::FakeChannel channel(std::string id, std::optional<fakes::FakeLiveStream> live = fakes::FakeLiveStream{}) {
  return {id, "login" + id, "Name" + id, "https://img/" + id + ".png", std::move(live)};
}
inline fakes::FakeLiveStream live(std::uint32_t viewers, std::string language = "en", std::string game = "509658") {
  fakes::FakeLiveStream s;
  s.viewer_count = viewers;
  s.language = std::move(language);
  s.game_id = std::move(game);
  return s;
}

class RaidTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    net::set_endpoint(twitch::kHelixEndpoint, helix.helix_url());
    twitch::set_helix_timeout(std::chrono::milliseconds(3000));
    state = AppState::create();
    sign_in();
  }
  void TearDown() override {
    // The timeout outlives the fixture, so it is set back for later tests.
    twitch::set_helix_timeout(std::chrono::seconds(10));
    TempHome::TearDown();
  }
  void sign_in(std::string token = "tok", std::optional<std::string> user_id = "1") {
    ASSERT_TRUE(state->twitch_state.with([&](TwitchState& s) {
      // Clears the whole state first, so nothing of an earlier sign-in remains.
      s = {};
      s.access_token = token;
      s.user_id = user_id;
      s.connected = s.authenticated = true;
    }));
  }
  void sign_out() { ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) { s = {}; })); }
  // The own stream as the fake serves it.
  void own_stream(std::uint32_t viewers, std::string language = "en", std::string game_id = "509658",
                  std::vector<std::string> tags = {}, std::string started_at = "2024-01-01T00:00:00Z") {
    // The user id matches sign_in's default. started_at is passed on unchecked, which allows
    // malformed dates.
    helix.set_live(nlohmann::json{{"id", "9"}, {"user_id", "1"}, {"user_login", "amy"}, {"user_name", "Amy"},
                                  {"game_id", game_id}, {"game_name", "G"}, {"type", "live"}, {"title", "T"},
                                  {"viewer_count", viewers}, {"started_at", started_at}, {"language", language},
                                  {"tags", tags}, {"is_mature", false}});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : helix.helix_requests()) out.push_back(r.method + " " + r.path + "?" + r.query);
    return out;
  }

  fakes::TwitchHelix helix;
  std::shared_ptr<AppState> state;
  corvane::testing::LogLines log{"corvane_pro_lib::commands::raid"};
};

}  // namespace corvane::raid::testing
