#pragma once
// The Twitch commands against the fake Helix, with a temporary home and a
// recording opener. The test executable runs in a private network namespace,
// so the fixed callback ports are its own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "commands/settings/settings.hpp"
#include "commands/settings/system.hpp"
#include "commands/twitch/twitch.hpp"
#include "fakes/twitch_helix.hpp"
#include "fw/platform/fake_opener.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::twitch::testing {

inline constexpr const char* kRedemptions = "/helix/channel_points/custom_rewards/redemptions";

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

template <class T>
std::future<T> start(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future);
}

// {"ok": value} (null for none) or {"err": text}.
template <class T>
nlohmann::json outcome(Task<T> task) {
  auto r = run(std::move(task));
  if (!r) return nlohmann::json{{"err", r.error()}};
  if constexpr (std::is_void_v<T>) return nlohmann::json{{"ok", nullptr}};
  else return nlohmann::json{{"ok", records::write_value(*r)}};
}

using corvane::testing::eventually;

class TwitchTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    net::set_endpoint(kHelixEndpoint, helix.helix_url());
    net::set_endpoint(kAuthEndpoint, helix.auth_url());
    settings::set_opener(opener);
    set_helix_timeout(std::chrono::milliseconds(1500));
    state = AppState::create();
  }
  void TearDown() override {
    set_helix_timeout(std::chrono::seconds(10));
    set_oauth_wait(std::chrono::seconds(120));
    settings::set_opener(nullptr);
    TempHome::TearDown();
  }

  // The broadcaster as a restore leaves it.
  void sign_in(std::string token = "tok", std::string user_id = "1", std::string type = "affiliate") {
    ASSERT_TRUE(state->twitch_state.with([&](TwitchState& s) {
      s.access_token = token;
      s.user_id = user_id;
      s.user_name = "Amy";
      s.channel_id = user_id;
      s.broadcaster_type = type;
      s.connected = s.authenticated = true;
    }));
    helix.clear_requests();
  }

  // Waits until the sign-in has opened its authorize address.
  std::string wait_opened(std::size_t count = 1) {
    std::vector<std::string> opened;
    if (eventually([&] { return (opened = opener->opened()).size() >= count; }, std::chrono::seconds(10)))
      return opened[count - 1];
    ADD_FAILURE() << "nothing was opened";
    return {};
  }

  fakes::TwitchHelix helix;
  std::shared_ptr<fw::platform::FakeOpener> opener = std::make_shared<fw::platform::FakeOpener>();
  std::shared_ptr<AppState> state;
};

}  // namespace corvane::twitch::testing
