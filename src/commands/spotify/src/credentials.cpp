// SPOTIFY_STATE and spotify_credentials.json, the pending PKCE pair and the
// sign-in address.
#include <openssl/crypto.h>

#include <atomic>

#include <fmt/format.h>

#include "commands/spotify/pkce.hpp"
#include "fw/platform/random_bytes.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "rules/rules.hpp"
#include "spotify_state.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "storage/kept.hpp"

#ifndef CORVANE_SPOTIFY_CLIENT_ID
#define CORVANE_SPOTIFY_CLIENT_ID "YOUR_SPOTIFY_CLIENT_ID_HERE"
#endif

namespace corvane::spotify {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "spotify_credentials.json";
constexpr std::string_view kScopes[] = {"user-read-currently-playing", "user-read-playback-state",
                                        "user-modify-playback-state", "user-read-private"};

// The process-wide state behind g(). pkce_mutex guards pending, settings_mutex guards builtin and
// clock, and the two atomics need no lock. The default wait of 300000 ms is five minutes.
struct Globals {
  std::mutex pkce_mutex;
  std::optional<detail::PendingPkce> pending;
  std::mutex settings_mutex;
  std::string builtin = CORVANE_SPOTIFY_CLIENT_ID;
  std::function<std::int64_t()> clock;
  std::atomic<std::uint16_t> port{kCallbackPort};
  std::atomic<long long> wait_ms{300000};
};
Globals& g() {
  static Globals& globals = *new Globals();  // never destroyed: tasks outlive static destructors
  return globals;
}

fs::path credentials_path() { return storage::data_folder_path() / kFile; }

// A stored token: protected ones turn back, plain ones are taken as they are;
// one that does not turn back (another account's file) counts as absent.
std::optional<std::string> revealed(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return storage::secrets().reveal(*stored);
}

// A missing or unreadable file gives empty credentials, which read as not connected. Only the two
// tokens are turned back, each by itself, so one can be absent while the other stays.
SpotifyCredentials load_credentials() {
  auto loaded = storage::load_json_file<SpotifyCredentials>(credentials_path());
  if (!loaded || !*loaded) return {};
  SpotifyCredentials c = std::move(**loaded);
  c.access_token = revealed(c.access_token);
  c.refresh_token = revealed(c.refresh_token);
  detail::spotify_log()->info("[Spotify] Loaded credentials from disk");
  return c;
}

std::expected<std::optional<std::string>, std::string> protect(const std::optional<std::string>& token) {
  // An absent token is a success with nothing in it, not an error; otherwise credentials without
  // tokens, as after a disconnect, could not be saved.
  if (!token) return std::optional<std::string>{};
  auto p = storage::secrets().protect(*token);
  if (!p) return std::unexpected(p.error());
  return std::optional<std::string>(std::move(*p));
}

storage::pending_write save_credentials(const SpotifyCredentials& c) {
  // The work is done on a copy, so the caller's tokens stay as they are. Both must be protected
  // before anything is queued; if both fail, the access token's error is the one told.
  SpotifyCredentials stored = c;
  auto access = protect(stored.access_token);
  auto refresh = protect(stored.refresh_token);
  if (!access || !refresh)
    return storage::pending_write::failed("Failed to serialize: " + (access ? refresh.error() : access.error()));
  stored.access_token = *access;
  stored.refresh_token = *refresh;
  auto text = storage::encode_pretty(stored);
  if (!text) return storage::pending_write::failed("Failed to serialize: " + text.error());
  auto written = storage::queue_change(credentials_path(),
                                       {&storage::unreadable_as<SpotifyCredentials>, std::move(*text), false})
                     .prefixed("Failed to save: ");
  written.on_success([] { detail::spotify_log()->info("[Spotify] Saved credentials to disk"); });
  return written;
}

// The credentials in memory and their file, one kept document: a change
// whose save is told it failed is not kept (storage/kept.hpp).
storage::kept_document<SpotifyCredentials>& kept() {
  // Allocated once and never destroyed, like the globals. The loader always returns a value, so a
  // bad file starts the document empty rather than with an error.
  static auto* k = new storage::kept_document<SpotifyCredentials>(
      []() -> std::expected<fs::path, std::string> { return credentials_path(); },
      []() -> std::expected<SpotifyCredentials, std::string> { return load_credentials(); }, &save_credentials);
  return *k;
}

std::string random_base64url(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  fw::platform::fill_random(buffer);
  return base64url(buffer.data(), bytes);
}

}  // namespace

namespace detail {

// Returns a separate value: changing it does not reach the kept document, which takes
// update_credentials or keep_credentials.
SpotifyCredentials credentials() {
  auto c = kept().read();
  return c ? std::move(*c) : SpotifyCredentials{};
}

storage::pending_write update_credentials(const std::function<void(SpotifyCredentials&)>& change) {
  return kept().change([&](SpotifyCredentials& c) {
    change(c);
    return true;
  });
}

// Returns nothing, so a caller cannot learn whether the save worked; update_credentials is for
// those who need to know.
void keep_credentials(const std::function<void(SpotifyCredentials&)>& change) {
  kept().hand_over_change([&](SpotifyCredentials& c) {
    change(c);
    return true;
  });
}

// Replaces any pair already there, so the state of an older sign-in address no longer matches.
void set_pending(PendingPkce pending) {
  std::lock_guard lock(g().pkce_mutex);
  g().pending = std::move(pending);
}

namespace {
// Under pkce_mutex.
bool pending_matches(std::string_view state) {
  if (!g().pending) return false;
  const std::string& expected = g().pending->state;
  // CRYPTO_memcmp takes one length for both sides, so the sizes are compared first. Its running
  // time does not depend on where the bytes differ, so timing tells nothing about the expected
  // state.
  return state.size() == expected.size() && CRYPTO_memcmp(state.data(), expected.data(), state.size()) == 0;
}
}  // namespace

// Hands out a copy and leaves the pair in place; removing it is left to end_pending.
std::optional<PendingPkce> pending_for(std::string_view state) {
  std::lock_guard lock(g().pkce_mutex);
  if (!pending_matches(state)) return std::nullopt;
  return g().pending;
}

void end_pending(std::string_view state) {
  std::lock_guard lock(g().pkce_mutex);
  if (pending_matches(state)) g().pending.reset();
}

// Each successful call starts a fresh sign-in: a new verifier and state become the pending pair,
// and the client id is stored. The address is complete on return, but the save may still be under
// way, so its result travels along in AuthAddress for the caller to wait on.
std::expected<AuthAddress, std::string> auth_url(std::optional<std::string> client_id, std::uint16_t port) {
  std::string id = client_id ? *client_id : builtin_client_id();
  // Only an id given by the caller goes through the rules; the built-in one does not. Either is
  // refused below if empty or unconfigured, before the pending pair is touched.
  if (client_id) {
    const auto stored = credentials().client_id;
    rules::Reader r;
    r.text(id, rules::service_id, &stored);
    if (r.refusal()) return std::unexpected(*r.refusal());
  }
  if (id.empty() || id == kUnconfiguredClientId) return std::unexpected(std::string(kNotConfigured));
  // Base64 puts 6 bits into one character: 64 bytes are 512 bits and need 86 characters, within
  // the 43 to 128 that PKCE allows; the state's 16 bytes need 22.
  const std::string verifier = random_base64url(64);
  const std::string state = random_base64url(16);
  const std::string redirect = redirect_uri(port);
  // The redirect is kept with the pair, because OAuth requires the code exchange to repeat the one
  // sent in the address.
  set_pending({verifier, state, redirect});
  auto saved = update_credentials([&](SpotifyCredentials& c) { c.client_id = id; });
  std::string scopes;
  for (auto s : kScopes) scopes += (scopes.empty() ? "" : " ") + std::string(s);
  std::string base = service_base(kAccountsEndpoint, kAccountsDefault);
  // Only the S256 challenge goes into the address; the verifier itself stays in the pending pair.
  std::string address = base + "/authorize?client_id=" + http::percent_encode(id) +
                        "&response_type=code&redirect_uri=" + http::percent_encode(redirect) +
                        "&scope=" + http::percent_encode(scopes) + "&state=" + http::percent_encode(state) +
                        "&code_challenge_method=S256&code_challenge=" + http::percent_encode(challenge_of(verifier));
  spotify_log()->info("[Spotify] Generated auth URL");
  return AuthAddress{std::move(address), std::move(saved)};
}

std::string service_base(const char* endpoint, const char* fallback) {
  // auth_url appends a path that begins with "/", so trailing slashes have to go: a base ending in
  // "//" loses both.
  std::string base = net::endpoint(endpoint, fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::int64_t unix_now() {
  // Copied under the lock and called outside it, so a clock that itself calls set_spotify_clock
  // does not deadlock.
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(g().settings_mutex);
    clock = g().clock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint16_t callback_port() { return g().port.load(); }
std::chrono::milliseconds callback_wait() { return std::chrono::milliseconds(g().wait_ms.load()); }

}  // namespace detail

std::string builtin_client_id() {
  std::lock_guard lock(g().settings_mutex);
  return g().builtin;
}
bool is_builtin_client_id_configured() {
  const std::string id = builtin_client_id();
  return !id.empty() && id != kUnconfiguredClientId;
}

std::string redirect_uri(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

storage::after_write<std::expected<std::string, std::string>> get_spotify_auth_url(std::optional<std::string> client_id) {
  using Reply = std::expected<std::string, std::string>;
  // The port comes from the settings, as no listener is opened here. The address is handed out
  // only if the save succeeds; otherwise the reply is the write's error.
  auto url = detail::auth_url(std::move(client_id), detail::callback_port());
  if (!url) return storage::answered(Reply(std::unexpected(std::move(url.error()))));
  return url->saved.reply([address = std::move(url->address)](const storage::write_result& w) -> Reply {
    if (!w) return std::unexpected(w.error());
    return address;
  });
}

// Drops the tokens and their expiry but keeps client_id, so get_spotify_client_id still answers
// after a disconnect.
storage::after_write<std::expected<void, std::string>> disconnect_spotify() {
  auto saved = detail::update_credentials([](SpotifyCredentials& c) {
    c.access_token.reset();
    c.refresh_token.reset();
    c.expires_at.reset();
  });
  saved.on_success([] { detail::spotify_log()->info("[Spotify] Disconnected"); });
  return saved.reply();
}

// Looks only for an access token, not at its expiry; one that could not be turned back on loading
// counts as none.
bool is_spotify_connected() { return detail::credentials().access_token.has_value(); }

std::optional<std::string> get_spotify_client_id() {
  auto id = detail::credentials().client_id;
  if (id.empty()) return std::nullopt;
  return id;
}

void set_builtin_client_id(std::string id) {
  std::lock_guard lock(g().settings_mutex);
  g().builtin = std::move(id);
}
void set_callback_port(std::uint16_t port) { g().port = port; }
// spotify_connect reads this when it starts to listen, so a change does not move a deadline
// already running.
void set_callback_wait(std::chrono::milliseconds wait) { g().wait_ms = wait.count(); }
void set_spotify_clock(std::function<std::int64_t()> unix_now) {
  std::lock_guard lock(g().settings_mutex);
  g().clock = std::move(unix_now);
}

void reset_spotify_memory() {
  kept().forget();
  std::lock_guard lock(g().pkce_mutex);
  g().pending.reset();
}

}  // namespace corvane::spotify
