#pragma once
// The Spotify remote in a temporary home, against the fake accounts service
// and Web API, with a fixed clock.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "commands/spotify/spotify.hpp"
#include "fakes/spotify.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "support/temp_home.hpp"

namespace corvane::spotify {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

inline constexpr std::int64_t kNow = 1'800'000'000;

class SpotifyTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_spotify_memory();
    net::set_endpoint(kAccountsEndpoint, fake.url());
    net::set_endpoint(kApiEndpoint, fake.url());
    set_spotify_clock([] { return kNow; });
  }
  void TearDown() override {
    set_spotify_clock(nullptr);
    set_builtin_client_id(kUnconfiguredClientId);
    reset_spotify_memory();
    TempHome::TearDown();
  }
  // A sign-in saved by an earlier run, tokens in plain form as older files hold them.
  void store_signed_in(std::optional<std::int64_t> expires_at = kNow + 3600, bool refresh = true) {
    fake.issue_tokens("at-stored", "rt-stored");
    nlohmann::json file{{"clientId", "cid"},
                        {"accessToken", "at-stored"},
                        {"refreshToken", refresh ? nlohmann::json("rt-stored") : nlohmann::json()},
                        {"expiresAt", expires_at ? nlohmann::json(*expires_at) : nlohmann::json()}};
    storage::drain_writes();  // no handed-over save lands after this file
    std::filesystem::create_directories(home / ".corvane");
    std::ofstream(home_file("spotify_credentials.json")) << file.dump(2);
    reset_spotify_memory();
  }
  std::string credentials_text() const { return slurp(home_file("spotify_credentials.json")); }

  fakes::FakeSpotify fake;
};

}  // namespace corvane::spotify
