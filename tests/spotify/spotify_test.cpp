// Sign-in address, code exchange, token supply, views and the player against
// the fake Spotify.
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/held_disk.hpp"
#include "spotify_fixture.hpp"

namespace corvane::spotify {
namespace {

// The query value of `key` in an address, as it stands.
std::string query_value(const std::string& url, const std::string& key) {
  // The separator in front of the key keeps "code" from matching inside a longer name, and a key
  // such as "code_challenge" does not match "code" because "=" must follow at once.
  auto at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  // A marker instead of an empty string, so that a missing parameter differs from one with an
  // empty value.
  if (at == std::string::npos) return "<absent>";
  // The 2 covers the separator and the "=". When no "&" follows, the count becomes huge and substr
  // stops at the end of the string.
  auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

// What a browser does with the sign-in address: the fake's redirect target.
std::string follow_authorize(const std::string& url) {
  // The redirect is read and not followed. Asking this address also makes the fake tie its code to
  // the challenge, so tests call it before an exchange, even when they need no more than the
  // state.
  auto reply = http::send({.url = url});
  EXPECT_TRUE(reply && reply->status == 302);
  return reply ? reply->header("Location").value_or("") : "";
}

TEST_F(SpotifyTest, AuthUrlRefusesAMissingClientId) {
  // No id, an empty id and the placeholder are refused alike.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                        std::optional<std::string>(kUnconfiguredClientId)}) {
    auto url = get_spotify_auth_url(id).wait();
    EXPECT_EQ(url.error(), "Spotify Client ID not configured. Please set up your Spotify app.");
  }
  // The refusal comes before the id is stored, so neither the file nor the memory has changed.
  EXPECT_FALSE(on_disk(home_file("spotify_credentials.json")));
  EXPECT_EQ(get_spotify_client_id(), std::nullopt);
  EXPECT_FALSE(is_spotify_connected());
}

TEST_F(SpotifyTest, AuthUrlCarriesFreshPkceValues) {
  auto first = get_spotify_auth_url("cid").wait();
  // An id that merely looks like a placeholder is accepted; the comparison is with the exact
  // kUnconfiguredClientId text.
  auto second = get_spotify_auth_url("your_spotify_client_id_here").wait();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with(fake.url() +
                                 "/authorize?client_id=cid&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%"
                                 "3A19847%2Fcallback&scope=user-read-currently-playing%20user-read-playback-state%"
                                 "20user-modify-playback-state%20user-read-private&state="))
      << *first;
  for (const auto& url : {*first, *second}) {
    const auto state = query_value(url, "state");
    const auto challenge = query_value(url, "code_challenge");
    // Unpadded base64url turns 16 bytes into 22 characters and the 32 bytes of a SHA-256 digest
    // into 43.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
    // Characters that would need escaping in a query, or "%" itself, show that the wrong alphabet
    // or padding was used.
    for (const auto& v : {state, challenge}) EXPECT_EQ(v.find_first_of("=+/%"), std::string::npos) << v;
  }
  // Repeated values would let an answer to one address pass for an answer to the other.
  EXPECT_NE(query_value(*first, "state"), query_value(*second, "state"));
  EXPECT_NE(query_value(*first, "code_challenge"), query_value(*second, "code_challenge"));
  // Asking for an address also stores its client id, so the later call has replaced "cid".
  EXPECT_EQ(get_spotify_client_id(), "your_spotify_client_id_here");
  reset_spotify_memory();  // a restart keeps the client id
  EXPECT_EQ(get_spotify_client_id(), "your_spotify_client_id_here");
}

TEST_F(SpotifyTest, ExchangeByAddressSignsInOnceAndKeepsTokensProtected) {
  auto url = get_spotify_auth_url("cid").wait();
  ASSERT_TRUE(url);
  const std::string redirect = follow_authorize(*url);
  ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:19847/callback?code=c1&state=")) << redirect;
  // Taken from the redirect, as the callback would receive it, which also checks that the service
  // hands the state back.
  const std::string state = query_value(redirect, "state");

  auto signed_in = run(spotify_exchange_code("c1", state));
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_TRUE(signed_in->connected);
  EXPECT_EQ(signed_in->user_name, "Ann");
  EXPECT_EQ(signed_in->user_image, std::nullopt);
  ASSERT_TRUE(signed_in->now_playing);
  EXPECT_EQ(signed_in->now_playing->track_name, "T");
  EXPECT_EQ(signed_in->now_playing->artist_name, "A1, A2");
  EXPECT_EQ(signed_in->now_playing->album_art_url, "https://i.scdn.co/image/1");

  // The verifier went only to the token endpoint, 86 characters long.
  auto requests = fake.requests();
  // Finds the token request among those the fake recorded, since the exchange also fetches the
  // profile and the track.
  auto token_post = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/api/token"; });
  ASSERT_NE(token_post, requests.end());
  // The form body has no leading "?", so one is added to let query_value find the key in first
  // place too. 86 characters are 64 bytes in unpadded base64url.
  EXPECT_EQ(query_value("?" + token_post->body, "code_verifier").size(), 86u);

  const std::string file = credentials_text();
  EXPECT_EQ(file.find(fake.access_token()), std::string::npos) << file;
  EXPECT_EQ(file.find(fake.refresh_token()), std::string::npos) << file;
  // The expiry is stored as a moment, not a duration: the fixed clock's 1800000000 plus a lifetime
  // of 3600 seconds.
  EXPECT_NE(file.find("\"expiresAt\": 1800003600"), std::string::npos) << file;
  EXPECT_TRUE(is_spotify_connected());

  // Emptying the record first lets the test see that the spent state is refused before any request
  // goes out.
  fake.clear_requests();
  EXPECT_EQ(run(spotify_exchange_code("c1", state)).error(), "Invalid state parameter");
  EXPECT_TRUE(fake.requests().empty());

  reset_spotify_memory();  // a restart reads the protected tokens back
  auto again = run(get_spotify_state());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->user_name, "Ann");
}

TEST_F(SpotifyTest, StateRefusedWhenNoAddressIsPending) {
  // With nothing pending, even an empty state must be refused; a missing pending value must not
  // compare equal to an empty one.
  EXPECT_EQ(run(spotify_exchange_code("c", "")).error(), "Invalid state parameter");
  EXPECT_EQ(run(spotify_exchange_code("c", "x")).error(), "Invalid state parameter");
  ASSERT_TRUE(get_spotify_auth_url("cid").wait());
  // This text has 22 characters like a real state, so it is refused for its content and not for
  // its length.
  EXPECT_EQ(run(spotify_exchange_code("c", "wrong-state-of-22-char")).error(), "Invalid state parameter");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SpotifyTest, ARefusedCodeReportsTheServiceAnswer) {
  auto url = get_spotify_auth_url("cid").wait();
  const std::string state = query_value(follow_authorize(*url), "state");
  // The fake never issued "c9". The service's answer is passed on word for word after the prefix.
  EXPECT_EQ(run(spotify_exchange_code("c9", state)).error(), R"(Token exchange failed: {"error":"invalid_grant"})");
  EXPECT_FALSE(is_spotify_connected());
}

TEST_F(SpotifyTest, AFailedExchangeCanBeRetriedWithTheSamePair) {
  auto url = get_spotify_auth_url("cid").wait();
  ASSERT_TRUE(url);
  const std::string state = query_value(follow_authorize(*url), "state");

  // The token request does not reach the service, then the service refuses a wrong code.
  net::set_endpoint(kAccountsEndpoint, "http://127.0.0.1:1");  // nothing listens there
  // The request fails before any answer, so the code is still unused at the service and the
  // pending state and verifier have to stay.
  auto unreached = run(spotify_exchange_code("c1", state));
  ASSERT_FALSE(unreached);
  EXPECT_TRUE(unreached.error().starts_with("Token request failed: ")) << unreached.error();
  net::set_endpoint(kAccountsEndpoint, fake.url());
  // A refusal by the service does not use up the pending pair either, which the success below
  // depends on.
  EXPECT_EQ(run(spotify_exchange_code("c9", state)).error(), R"(Token exchange failed: {"error":"invalid_grant"})");

  auto signed_in = run(spotify_exchange_code("c1", state));
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->user_name, "Ann");
  EXPECT_EQ(run(spotify_exchange_code("c1", state)).error(), "Invalid state parameter");  // spent once it succeeded
}

TEST_F(SpotifyTest, ASaveThatFailsAfterTheTokenRequestIsReported) {
  auto url = get_spotify_auth_url("cid").wait();
  ASSERT_TRUE(url);
  const std::string state = query_value(follow_authorize(*url), "state");
  // The client id's own save must be finished before the disk is filled, otherwise it would fail
  // as well and the file read at the end might not exist.
  storage::drain_writes();
  // Each road's error text, or "saved".
  const auto error_of = [](const auto& done) { return done ? std::string("saved") : done.error(); };
  struct Road {
    const char* name;
    std::function<std::string()> run;
  };
  {
    corvane::testing::HeldDisk disk;  // full: every write fails
    disk.fill();
    disk.release();
    // The token request itself succeeds, so this error can only come from saving. A sign-in that
    // would be gone after a restart is reported as failed.
    EXPECT_EQ(error_of(run(spotify_exchange_code("c1", state))), "Failed to save: No space left on device");
    EXPECT_FALSE(is_spotify_connected());  // nor kept in memory
  }
  // The file still has the state from before the exchange: a client id and no access token.
  EXPECT_TRUE(nlohmann::json::parse(credentials_text())["accessToken"].is_null());
}

// The service may have spent the old refresh token: a refreshed pair whose
// save fails is kept and used, the request goes on, and the next save writes it.
TEST_F(SpotifyTest, ARefreshWhoseSaveFailsIsKeptAndUsed) {
  // An expiry equal to the clock's present makes the first token request refresh.
  store_signed_in(kNow);
  {
    corvane::testing::HeldDisk disk;
    disk.fill();
    disk.release();
    // Unlike a first sign-in, this save failure is not reported: the caller gets the new token.
    auto token = run(ensure_spotify_token());
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, fake.access_token());
    // Waits while the disk is still full, so the failing write is over before the disk works again
    // and cannot land late.
    storage::drain_writes();
  }
  EXPECT_NE(credentials_text().find("at-stored"), std::string::npos);  // the old file stays
  fake.clear_requests();
  EXPECT_EQ(run(ensure_spotify_token()), fake.access_token());  // in memory, no second refresh
  EXPECT_TRUE(fake.requests().empty());
  // Stores the same client id, and that save takes the refreshed tokens held in memory along with
  // it.
  ASSERT_TRUE(get_spotify_auth_url("cid").wait());
  reset_spotify_memory();
  // Memory was cleared, so the token now comes from the file. That no request follows shows the
  // new expiry was saved with it.
  EXPECT_EQ(run(ensure_spotify_token()), fake.access_token());
  EXPECT_TRUE(fake.requests().empty());
}

// A sign-out or client id the disk refused changes nothing: not in memory,
// not carried to disk by the next save, not back after a restart.
TEST_F(SpotifyTest, ARefusedSignOutOrClientIdChangesNothing) {
  struct Road {
    const char* name;
    std::function<bool()> run;  // true when it answered a failure
  };
  // Each function negates the result, so true means the change was refused as expected.
  const Road roads[] = {
      {"sign-out", [] { return !disconnect_spotify().wait(); }},
      {"client id", [] { return !get_spotify_auth_url("other").wait(); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // Run for each road, so the second one does not start from what the first left behind.
    store_signed_in();
    {
      corvane::testing::HeldDisk disk;
      disk.fill();
      disk.release();
      EXPECT_TRUE(road.run());
      // Checked while the disk is still full: the old values must be in force at once, not just
      // after a reload.
      EXPECT_TRUE(is_spotify_connected());
      EXPECT_EQ(get_spotify_client_id(), "cid");
    }
    // Had the refused sign-out stayed in memory, this save would write it to the file now.
    ASSERT_TRUE(get_spotify_auth_url("cid").wait());  // the next save that lands
    // The first pass looks at memory, the second at what a fresh start reads from the file.
    for (bool restarted : {false, true}) {
      if (restarted) reset_spotify_memory();
      EXPECT_TRUE(is_spotify_connected()) << restarted;
      EXPECT_EQ(get_spotify_client_id(), "cid") << restarted;
      EXPECT_EQ(run(ensure_spotify_token()), "at-stored") << restarted;
    }
  }
}

TEST_F(SpotifyTest, TokenSupplyRefreshesWithinTheLastMinute) {
  struct Case {
    std::optional<std::int64_t> expires_at;
    bool refreshes;
  };
  // The limit is 60 seconds inclusive: with 61 left the stored token is used, with 60 it is
  // refreshed. A past expiry refreshes, and so does an unknown one, since nothing shows that the
  // token is still good.
  for (const Case& c : std::vector<Case>{{kNow + 61, false}, {kNow + 60, true}, {kNow - 5, true}, {std::nullopt, true}}) {
    store_signed_in(c.expires_at);
    fake.clear_requests();
    auto token = run(ensure_spotify_token());
    ASSERT_TRUE(token) << token.error();
    // After a refresh the fake holds the new token, so this comparison tells the new one from
    // "at-stored".
    EXPECT_EQ(*token, c.refreshes ? fake.access_token() : "at-stored");
    // A refresh costs exactly one request, and a token that is still good costs none.
    EXPECT_EQ(fake.requests().size(), c.refreshes ? 1u : 0u);
  }
}

TEST_F(SpotifyTest, RefreshRotatesOrKeepsTheRefreshToken) {
  // With Rotate the answer brings a new refresh token that must replace the old one. With Omit it
  // brings none, and the stored one must be kept, not cleared.
  for (auto mode : {fakes::FakeSpotify::Refresh::Rotate, fakes::FakeSpotify::Refresh::Omit}) {
    store_signed_in(kNow);
    fake.set_refresh(mode);
    // A lifetime of 120 seconds puts the new expiry at kNow + 120.
    fake.set_expires_in(120);
    ASSERT_TRUE(run(ensure_spotify_token()));
    const std::string expected_refresh =
        mode == fakes::FakeSpotify::Refresh::Rotate ? fake.refresh_token() : std::string("rt-stored");
    EXPECT_EQ(fake.refresh_token(), mode == fakes::FakeSpotify::Refresh::Rotate ? expected_refresh : "rt-stored");
    // The next refresh must present the refresh token the service now expects.
    reset_spotify_memory();
    // 20 seconds are left at this time, which is within the last minute, so the next call has to
    // refresh again using what was saved.
    set_spotify_clock([] { return kNow + 100; });
    auto next = run(ensure_spotify_token());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, fake.access_token());
    // The next round stores an expiry of kNow and counts on the clock standing there again.
    set_spotify_clock([] { return kNow; });
    // The file began with "rt-stored" in plain form; the saves after a refresh must have replaced
    // it with a protected one.
    EXPECT_EQ(credentials_text().find("rt-"), std::string::npos);
  }
}

TEST_F(SpotifyTest, TokenSupplyFailures) {
  // The temporary home holds no credentials file yet.
  EXPECT_EQ(run(ensure_spotify_token()).error(), "Not connected to Spotify");
  // The access token has an hour left, yet the missing refresh token alone is enough for a
  // refusal.
  store_signed_in(kNow + 3600, false);
  EXPECT_EQ(run(ensure_spotify_token()).error(), "No refresh token");
  // The state view turns this into an ordinary "not connected" answer, not an error.
  EXPECT_FALSE(run(get_spotify_state())->connected);
  store_signed_in(kNow);
  // Has to come after store_signed_in, which tells the fake to expect the stored pair.
  fake.issue_tokens("at-stored", "rt-other");  // the service no longer knows ours
  EXPECT_EQ(run(ensure_spotify_token()).error(), "Token refresh failed");
  EXPECT_TRUE(credentials_text().find("at-stored") != std::string::npos);  // nothing changed on disk
}

TEST_F(SpotifyTest, ATokenThatDoesNotTurnBackCountsAsAbsent) {
  std::filesystem::create_directories(home / ".corvane");
  // The value carries the mark of a protected token, but what follows cannot be turned back into
  // one. The client id in the same file must still be read.
  std::ofstream(home_file("spotify_credentials.json"))
      << R"({"clientId":"cid","accessToken":"protected:v1:AAAA","refreshToken":null,"expiresAt":null})";
  EXPECT_FALSE(is_spotify_connected());
  EXPECT_EQ(get_spotify_client_id(), "cid");
}

TEST_F(SpotifyTest, DisconnectKeepsTheClientId) {
  store_signed_in();
  ASSERT_TRUE(disconnect_spotify().wait());
  EXPECT_FALSE(is_spotify_connected());
  EXPECT_EQ(get_spotify_client_id(), "cid");
  auto file = nlohmann::json::parse(credentials_text());
  // The whole object is compared: a sign-out sets the token fields to null and keeps their keys,
  // so nothing of the old sign-in remains beside the client id.
  EXPECT_EQ(file, (nlohmann::json{{"clientId", "cid"}, {"accessToken", nullptr}, {"refreshToken", nullptr},
                                  {"expiresAt", nullptr}}));
}

TEST_F(SpotifyTest, NowPlayingViews) {
  store_signed_in();
  struct Case {
    fakes::FakeSpotify::Playing mode;
    std::string failure;  // empty: a view
  };
  // An episode and an empty item give the same error, while an answer without content has its own.
  for (const Case& c : std::vector<Case>{{fakes::FakeSpotify::Playing::Track, ""},
                                         {fakes::FakeSpotify::Playing::Episode, "No track data"},
                                         {fakes::FakeSpotify::Playing::NullItem, "No track data"},
                                         {fakes::FakeSpotify::Playing::NoContent, "Nothing currently playing"}}) {
    fake.set_playing(c.mode);
    auto now = run(get_spotify_now_playing());
    // The state view takes the same answers more mildly: it stays connected and just has no track,
    // where the direct view fails.
    auto state = run(get_spotify_state());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->connected);
    if (c.failure.empty()) {
      ASSERT_TRUE(now) << now.error();
      // Two artists are joined with ", " and the lengths are in milliseconds.
      EXPECT_EQ(*now, (SpotifyNowPlaying{true, "T", "A1, A2", "Al", "https://i.scdn.co/image/1", 200000, 1234,
                                         "https://open.spotify.com/track/T"}));
      EXPECT_EQ(state->now_playing, *now);
    } else {
      EXPECT_EQ(now.error(), c.failure);
      EXPECT_EQ(state->now_playing, std::nullopt);
    }
  }
}

TEST_F(SpotifyTest, QueueLeavesEpisodesOut) {
  store_signed_in();
  auto queue = run(get_spotify_queue());
  ASSERT_TRUE(queue) << queue.error();
  // The fake's queue also holds an episode, which must not appear as a third or empty entry.
  ASSERT_EQ(queue->size(), 2u);
  EXPECT_EQ(queue->at(0), (SpotifyQueueItem{"Q1", "A1, A2", "https://i.scdn.co/image/1", 200000,
                                            "https://open.spotify.com/track/Q1"}));
  EXPECT_EQ(queue->at(1).track_name, "Q2");
  // A 204 has no body. It counts as a success status, so the empty text reaches the parser and
  // fails there.
  fake.script("/v1/me/player/queue", {204, "", {}});
  EXPECT_TRUE(run(get_spotify_queue()).error().starts_with("Failed to parse queue: "));
  // A refused request gives a fixed text without the status, unlike the player commands below.
  fake.script("/v1/me/player/queue", {401, "{}", {}});
  EXPECT_EQ(run(get_spotify_queue()).error(), "Failed to get queue");
}

TEST_F(SpotifyTest, PlayerStatuses) {
  const std::string no_device = R"({"error":{"status":404,"message":"Player command failed: No active device found"}})";
  struct Case {
    // A plain function pointer is enough, as the commands take no arguments; each case calls it
    // for a new task.
    Task<void> (*command)();
    std::string path, method;
    fakes::ScriptedReply reply;
    std::string failure;  // empty: accepted
  };
  std::vector<Case> cases;
  // Both 204 and 200 mean accepted, and an empty body is fine with either.
  cases.push_back({spotify_play, "/v1/me/player/play", "PUT", {204, "", {}}, ""});
  cases.push_back({spotify_pause, "/v1/me/player/pause", "PUT", {200, "", {}}, ""});
  // The failure text is built from the action, the status with its reason phrase, and the message
  // taken out of the service's JSON.
  cases.push_back({spotify_next, "/v1/me/player/next", "POST", {404, no_device, {}},
                   "Failed to skip: 404 Not Found: Player command failed: No active device found"});
  cases.push_back({spotify_previous, "/v1/me/player/previous", "POST",
                   {403, R"({"error":{"status":403,"message":"Player command failed: Restriction violated"}})", {}},
                   "Failed to go previous: 403 Forbidden: Player command failed: Restriction violated"});
  // The Retry-After header of 5 is added at the end as "(retry after 5 s)". The command reports it
  // and does not wait or try again.
  cases.push_back({spotify_play, "/v1/me/player/play", "PUT",
                   {429, R"({"error":{"status":429,"message":"API rate limit exceeded"}})", {{"Retry-After", "5"}}},
                   "Failed to play: 429 Too Many Requests: API rate limit exceeded (retry after 5 s)"});
  for (const auto& c : cases) {
    // Gives each case a token with an hour left, so no refresh mixes into the count of requests.
    store_signed_in();
    fake.script(c.path, c.reply);
    fake.clear_requests();
    auto done = run(c.command());
    if (c.failure.empty()) { EXPECT_TRUE(done.has_value()) << c.path << ": " << done.error(); }
    else { EXPECT_EQ(done.error(), c.failure); }
    auto requests = fake.requests();
    // One request even after a failure: a refused command is not repeated.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].authorization, "Bearer at-stored");
    EXPECT_EQ(requests[0].body, "");
  }
  ASSERT_TRUE(disconnect_spotify().wait());
  fake.clear_requests();
  // Without a token the command ends before anything is sent, so the 404 scripted for this path
  // plays no part.
  EXPECT_EQ(run(spotify_next()).error(), "Not connected to Spotify");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace corvane::spotify
