// The token exchange and refresh, the account state, now playing, the player
// and the queue.
#include <fmt/format.h>

#include "net/http.hpp"
#include "spotify_state.hpp"

namespace corvane::spotify {
namespace {

namespace asio = boost::asio;
using detail::service_base;
using detail::spotify_log;


// Only the values are percent-encoded; keys go out as written, so callers must pass names that
// need no encoding. An empty list gives an empty body.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + std::string(k) + "=" + http::percent_encode(v);
  return out;
}

// No Authorization header is sent: the client names itself by the client_id in the form. The
// result may be a transport error or a reply of any status, so callers test both.
asio::awaitable<http::Result> post_token(std::string body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = service_base(kAccountsEndpoint, kAccountsDefault) + "/api/token";
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(body);
  auto sent = http::send_async(std::move(request));
  co_return co_await std::move(sent);
}

// `path` must begin with "/", since the base address ends without one. The strings are taken by
// value because the coroutine's frame then owns them while it is suspended.
asio::awaitable<http::Result> api(http::Method method, std::string path, std::string token) {
  http::Request request;
  request.method = method;
  request.url = service_base(kApiEndpoint, kApiDefault) + path;
  request.header("Authorization", "Bearer " + token);
  auto sent = http::send_async(std::move(request));
  co_return co_await std::move(sent);
}

SpotifyState disconnected() { return {}; }

// Uses the token as given and does not refresh it; both callers get theirs from
// ensure_spotify_token just before.
Task<SpotifyNowPlaying> fetch_currently_playing(std::string token) {
  auto request = api(http::Method::Get, "/v1/me/player/currently-playing", std::move(token));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected("Failed to get now playing: " + reply.error());
  // 204 is a success status without a body, so it has to be told apart before the parse, which
  // would report it as a broken reply.
  if (reply->status == 204) co_return std::unexpected(std::string("Nothing currently playing"));
  if (!reply->ok()) co_return std::unexpected(std::string("Failed to get now playing"));
  auto playing = records::read_text<CurrentlyPlaying>(reply->body);
  if (!playing) co_return std::unexpected("Failed to parse now playing: " + playing.error());
  auto view = now_playing_from(*playing);
  if (!view) co_return std::unexpected(std::string("No track data"));
  co_return *view;
}

// Problems lower the answer instead of failing it: without a usable token the state is
// disconnected, and a failed profile or now-playing request just leaves its fields unset.
Task<SpotifyState> fetch_spotify_state() {
  if (!detail::credentials().access_token) co_return disconnected();
  auto ensuring = ensure_spotify_token();
  auto token = co_await std::move(ensuring);
  // A refresh that failed also reads as disconnected, though the stored credentials stay as they
  // are and a later call tries again.
  if (!token) co_return disconnected();
  SpotifyState out;
  out.connected = true;
  auto profile_request = api(http::Method::Get, "/v1/me", *token);
  auto profile_reply = co_await std::move(profile_request);
  if (profile_reply && profile_reply->ok()) {
    if (auto profile = records::read_text<UserProfile>(profile_reply->body)) {
      out.user_name = profile->display_name;
      // The first image is the one used; the test matters because front() on an empty list is
      // undefined.
      if (!profile->images.empty()) out.user_image = profile->images.front().url;
    }
  }
  auto playing_request = fetch_currently_playing(*token);
  auto playing = co_await std::move(playing_request);
  if (playing) out.now_playing = std::move(*playing);
  co_return out;
}

// A refused player request: the status line, Spotify's own message, and
// when to try again.
std::string player_failure(const http::Response& reply) {
  std::string text = reply.status_line();
  // Each level is checked before it is read, so a body that is not JSON or has another shape
  // leaves just the status line. With {"error": {"message": "No active device"}} the text ends in
  // ": No active device".
  if (auto body = reply.json(); body && body->is_object()) {
    auto error = body->find("error");
    if (error != body->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) text += ": " + message->get<std::string>();
    }
  }
  if (reply.status == 429)
    if (auto after = reply.header("Retry-After")) text += fmt::format(" (retry after {} s)", *after);
  return text;
}

// Shared by the four controls below. They are plain functions that return the Task, so their
// temporary strings are gone by the time it is awaited; taking path and prefix by value keeps them
// alive. Token errors are answered without the prefix.
Task<void> player(http::Method method, std::string path, std::string failure_prefix) {
  auto ensuring = ensure_spotify_token();
  auto token = co_await std::move(ensuring);
  if (!token) co_return std::unexpected(token.error());
  auto request = api(method, std::move(path), std::move(*token));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected(failure_prefix + reply.error());
  if (!reply->ok()) co_return std::unexpected(failure_prefix + player_failure(*reply));
  co_return std::expected<void, std::string>{};
}

}  // namespace

// Answers the stored token while it has more than a minute left, else trades the refresh token for
// a new one and stores that. Every authorised request in this file gets its token here first.
Task<std::string> ensure_spotify_token() {
  const SpotifyCredentials c = detail::credentials();
  if (!c.access_token) co_return std::unexpected(std::string("Not connected to Spotify"));
  if (!c.refresh_token) co_return std::unexpected(std::string("No refresh token"));
  // The minute's margin keeps a token from running out on its way. With expires_at 1000, the
  // stored token is answered up to 939 and refreshed from 940 on; without an expiry it is
  // refreshed each time.
  if (c.expires_at && detail::unix_now() < *c.expires_at - 60) co_return *c.access_token;

  spotify_log()->info("[Spotify] Refreshing access token");
  auto request = post_token(
      form({{"grant_type", "refresh_token"}, {"refresh_token", *c.refresh_token}, {"client_id", c.client_id}}));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected("Token refresh failed: " + reply.error());
  if (!reply->ok()) co_return std::unexpected(std::string("Token refresh failed"));
  auto refreshed = records::read_text<RefreshResponse>(reply->body);
  if (!refreshed) co_return std::unexpected("Failed to parse refresh response: " + refreshed.error());
  const std::int64_t now = detail::unix_now();
  // The service may have spent the old refresh token: the new pair is kept
  // and used even when its save fails (said by storage).
  detail::keep_credentials([&](SpotifyCredentials& s) {
    s.access_token = refreshed->access_token;
    // expires_in is a duration and is stored as a point in time: 3600 received at 1000 gives 4600,
    // so the next refresh is due from 4540.
    s.expires_at = now + static_cast<std::int64_t>(refreshed->expires_in);
    // A reply may leave the refresh token out, which means the old one stays valid; overwriting it
    // with nothing would end the sign-in.
    if (refreshed->refresh_token) s.refresh_token = refreshed->refresh_token;
  });
  co_return refreshed->access_token;
}

// Finishes a sign-in: finds the pending pair by `state`, trades the code for tokens, waits for
// their save, then answers the account state fetched with them.
Task<SpotifyState> spotify_exchange_code(std::string code, std::string state) {
  // Only the newest address's state passes, until an exchange with it
  // succeeds: a fresh process or a used pair has nothing pending. A failed
  // exchange keeps the pair for a retry.
  auto pending = detail::pending_for(state);
  if (!pending) co_return std::unexpected(std::string("Invalid state parameter"));
  const std::string client_id = detail::credentials().client_id;
  // OAuth ties the code to its sign-in address: redirect_uri must equal the one used there, and
  // code_verifier must hash to the challenge it carried. Both therefore come from the pending pair
  // and are not worked out again.
  auto request = post_token(form({{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", pending->redirect},
                                  {"client_id", client_id},
                                  {"code_verifier", pending->verifier}}));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected("Token request failed: " + reply.error());
  if (!reply->ok()) co_return std::unexpected("Token exchange failed: " + (reply->body_readable ? reply->body : ""));
  auto tokens = records::read_text<TokenResponse>(reply->body);
  if (!tokens) co_return std::unexpected("Failed to parse token response: " + tokens.error());
  // Comes after the parse, so each return above leaves the pair for a retry, and before the save,
  // so a failed save needs a new sign-in.
  detail::end_pending(state);  // the code is spent
  const std::int64_t now = detail::unix_now();
  // The reply reports the save; the coroutine waits for it holding nothing.
  auto saving = detail::update_credentials([&](SpotifyCredentials& s) {
    s.access_token = tokens->access_token;
    // Set without a condition, unlike in a refresh: no refresh token of an earlier account may
    // remain beside the new access token.
    s.refresh_token = tokens->refresh_token;
    s.expires_at = now + static_cast<std::int64_t>(tokens->expires_in);
  });
  auto saved = co_await saving.result();
  if (!saved) co_return std::unexpected(saved.error());
  spotify_log()->info("[Spotify] Successfully exchanged code for tokens");
  auto fetching = fetch_spotify_state();
  co_return co_await std::move(fetching);
}

// Being signed out is an answer here, not an error; the now-playing and queue calls below do
// report it as an error.
Task<SpotifyState> get_spotify_state() {
  auto fetching = fetch_spotify_state();
  co_return co_await std::move(fetching);
}

Task<SpotifyNowPlaying> get_spotify_now_playing() {
  auto ensuring = ensure_spotify_token();
  auto token = co_await std::move(ensuring);
  if (!token) co_return std::unexpected(token.error());
  auto fetching = fetch_currently_playing(std::move(*token));
  co_return co_await std::move(fetching);
}

// Keeps the service's order. An empty queue is a success with an empty list, while a reply that
// cannot be read is an error.
Task<std::vector<SpotifyQueueItem>> get_spotify_queue() {
  auto ensuring = ensure_spotify_token();
  auto token = co_await std::move(ensuring);
  if (!token) co_return std::unexpected(token.error());
  auto request = api(http::Method::Get, "/v1/me/player/queue", std::move(*token));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected("Failed to get queue: " + reply.error());
  if (!reply->ok()) co_return std::unexpected(std::string("Failed to get queue"));
  auto queue = records::read_text<QueueResponse>(reply->body);
  if (!queue) co_return std::unexpected("Failed to parse queue: " + queue.error());
  std::vector<SpotifyQueueItem> items;
  for (const auto& track : queue->queue) items.push_back(map_queue_track(track));
  co_return items;
}

// The Web API takes play and pause as PUT and the two skips as POST. Success carries no value, so
// a caller that wants the new track has to ask for it.
Task<void> spotify_play() { return player(http::Method::Put, "/v1/me/player/play", "Failed to play: "); }
Task<void> spotify_pause() { return player(http::Method::Put, "/v1/me/player/pause", "Failed to pause: "); }
Task<void> spotify_next() { return player(http::Method::Post, "/v1/me/player/next", "Failed to skip: "); }
Task<void> spotify_previous() {
  return player(http::Method::Post, "/v1/me/player/previous", "Failed to go previous: ");
}

}  // namespace corvane::spotify
