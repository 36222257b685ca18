// Sign-in, restore and sign-out against the fake Helix, the test as the browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>

#include "app/late_hooks.hpp"
#include "config/twitch.hpp"
#include "fw/platform/opener.hpp"
#include "net/http.hpp"
#include "support/held_disk.hpp"
#include "log_lines.hpp"
#include "twitch_test_support.hpp"

namespace corvane::twitch::testing {
namespace {

// Already percent-encoded, with %20 between scopes and the colons left as they are. The text is
// compared as part of the address, so order and encoding both have to match.
const std::string kScopes =
    "user:read:email%20channel:read:redemptions%20channel:manage:redemptions%20channel:read:subscriptions%20"
    "channel:read:polls%20channel:manage:polls%20channel:read:predictions%20channel:manage:predictions%20"
    "channel:manage:broadcast%20channel:manage:raids%20moderator:read:chatters%20moderator:read:followers%20"
    "user:read:follows%20bits:read%20chat:read%20chat:edit%20clips:edit";

// Redirects come back as they are, which the callers need to read the Location header. A failed
// request marks the test as failed and gives an empty response, so the caller carries on without a
// reply to dereference.
http::Response get(const std::string& url) {
  http::Request r;
  r.url = url;
  auto reply = http::send(r);
  EXPECT_TRUE(reply) << reply.error();
  return reply ? *reply : http::Response{};
}

// Finds a key at the start of the fragment or after an ampersand, so a longer name that merely
// ends in the key does not match. From "access_token=tok&state=ab" the key "state" gives "ab". The
// value is not percent-decoded, and the key goes into the pattern unescaped, so it must be plain
// text.
std::string fragment_value(const std::string& fragment, const std::string& key) {
  std::smatch m;
  if (std::regex_search(fragment, m, std::regex("(^|&)" + key + "=([^&]*)"))) return m[2];
  return {};
}

// What the browser and the callback page do with the authorize address.
void complete_in_browser(const std::string& authorize) {
  // A failed ASSERT in this helper returns from the helper alone; the calling test goes on and
  // usually fails at its own wait for the sign-in.
  auto redirect = get(authorize);
  ASSERT_EQ(redirect.status, 302);
  const std::string location = redirect.header("Location").value_or("");
  std::smatch m;
  // Takes the port from the redirect, because a sign-in may listen on a later port than the first.
  // What follows the # is the fragment with the token and the state.
  ASSERT_TRUE(std::regex_match(location, m, std::regex(R"(http://localhost:(\d+)/auth/callback#(.*))"))) << location;
  const std::string base = "http://127.0.0.1:" + m[1].str();
  EXPECT_EQ(get(base + "/auth/callback").status, 200);
  const std::string fragment = m[2];
  // Browsers do not send a fragment to the server, so the callback request carries no token. The
  // values go back in this second request, as query parameters.
  auto done = get(base + "/complete?token=" + fragment_value(fragment, "access_token") + "&state=" +
                  fragment_value(fragment, "state"));
  EXPECT_EQ(done.body, "OK");
}

class SignIn : public TwitchTest {};

TEST_F(SignIn, BrowserSignInFillsTheStateAndSavesTheAccount) {
  // The sign-in blocks until the browser answers, so it runs in the background while the test
  // plays the browser.
  auto pending = start(connect_twitch(*state));
  const std::string opened = wait_opened();
  // Everything up to the state is fixed and compared literally. The state differs for each
  // sign-in, so its form is checked on its own: 32 lower-case hex digits.
  const std::string expected = helix.auth_url() + "/oauth2/authorize?client_id=" + std::string(config::TWITCH_CLIENT_ID) +
                               "&redirect_uri=http%3A%2F%2Flocalhost%3A17849%2Fauth%2Fcallback&response_type=token&scope=" +
                               kScopes + "&state=";
  ASSERT_TRUE(opened.starts_with(expected)) << opened;
  EXPECT_TRUE(std::regex_match(opened.substr(expected.size()), std::regex("[0-9a-f]{32}")));
  complete_in_browser(opened);

  auto status = pending.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(records::write_value(*status),
            nlohmann::json::parse(R"({"connected":true,"authenticated":true,"user_id":"1","user_name":"Amy",
                                     "channel_id":"1","broadcaster_type":"affiliate"})"));
  // The state keeps "amy" in extra_text beside the display name "Amy" that the status and the
  // saved account show.
  auto s = state->twitch_state.copy();
  EXPECT_EQ(s->access_token, "tok");
  EXPECT_EQ(s->extra_text, "amy");
  auto saved = settings::load_settings();
  ASSERT_TRUE(saved && saved->twitch);
  EXPECT_EQ(saved->twitch->access_token, "tok");
  EXPECT_EQ(saved->twitch->user_name, "Amy");
  auto validation = helix.helix_requests();
  // One request validates the token and names the user as well: without a query, Helix answers for
  // the owner of the token.
  ASSERT_EQ(validation.size(), 1u);
  EXPECT_EQ(validation[0].path, "/helix/users");
  EXPECT_EQ(validation[0].query, "");
  EXPECT_EQ(validation[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(validation[0].header("Client-Id"), std::string(config::TWITCH_CLIENT_ID));
}

TEST_F(SignIn, ALaterSignInCancelsTheWaitingOneAndTakesTheNextPort) {
  auto first = start(connect_twitch(*state));
  // The first sign-in must already be waiting, or there would be nothing to cancel and its port
  // might still be free.
  wait_opened(1);
  auto bot = start(connect_twitch_bot());
  const std::string second = wait_opened(2);
  // The first sign-in has port 17849, so the second listens on 17850, and the redirect address
  // sent to Twitch has to name that port.
  EXPECT_NE(second.find("localhost%3A17850"), std::string::npos) << second;
  EXPECT_NE(second.find("scope=chat:read%20chat:edit&force_verify=true&state="), std::string::npos) << second;
  // Ends without any browser answer. Broadcaster and bot sign-ins share one slot, so starting
  // either kind ends the one that waits.
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "OAuth cancelled: another Twitch sign-in was started");

  complete_in_browser(second);
  auto status = bot.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(records::write_value(*status), nlohmann::json::parse(R"({"connected":true,"user_name":"Amy","user_id":"1"})"));
  EXPECT_FALSE(state->twitch_state.copy()->access_token);  // the bot account stays out of the state
  EXPECT_EQ(settings::get_twitch_bot_settings()->access_token, "tok");
}

TEST_F(SignIn, ABotSignInWhoseSaveFailsSaysSo) {
  // Writes still pending from the setup are finished first, so that the full disk meets the bot
  // account's save and not an earlier one.
  storage::drain_writes();
  corvane::testing::HeldDisk disk;  // full: every write fails
  disk.fill();
  disk.release();
  auto bot = start(connect_twitch_bot());
  complete_in_browser(wait_opened());
  // The browser part went through. The sign-in is still reported as failed, because an account
  // that was not saved would be gone at the next start.
  auto status = bot.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to save bot settings: Failed to write settings: No space left on device");
}

TEST_F(SignIn, TimesOutDeniedAndWrongStateSignIns) {
  // Short enough to run out within the test. The log line gives the same wait in seconds, 0.3.
  set_oauth_wait(std::chrono::milliseconds(300));
  corvane::testing::LogLines lines("corvane_pro_lib::commands::twitch");
  auto r = run(connect_twitch(*state));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OAuth timeout - please try again");
  EXPECT_EQ(lines.count_at(spdlog::level::warn, "No token from the browser within 0.3 s: the sign-in timed out"), 1);

  // A denial or another sign-in's state never reaches the sign-in.
  set_oauth_wait(std::chrono::milliseconds(1500));
  helix.answer_wrong_state();
  auto pending = start(connect_twitch(*state));
  const std::string opened = wait_opened(2);
  auto redirect = get(opened);
  const std::string location = redirect.header("Location").value_or("");
  const std::string fragment = location.substr(location.find('#') + 1);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(location, port, std::regex(R"(localhost:(\d+))")));
  const std::string base = "http://127.0.0.1:" + port[1].str();
  // The callback page is served whatever the state is; the check happens when the values are
  // handed in at /complete.
  EXPECT_EQ(get(base + "/auth/callback").status, 200);
  auto refused = get(base + "/complete?token=tok&state=" + fragment_value(fragment, "state"));
  EXPECT_EQ(refused.status, 404);
  // The 404 did not end the sign-in. It went on waiting for its own state until the time ran out,
  // and nothing was saved.
  EXPECT_EQ(pending.get().error(), "OAuth timeout - please try again");
  EXPECT_FALSE(settings::load_settings()->twitch);
}

TEST_F(SignIn, RefusedTokenAndEmptyUserListReject) {
  helix.set_authorize_token("dead");  // a token the fake does not know
  auto pending = start(connect_twitch(*state));
  complete_in_browser(wait_opened());
  EXPECT_EQ(pending.get().error(),
            R"(Twitch API error 401 Unauthorized: {"error":"Unauthorized","message":"Invalid OAuth token","status":401})");
  helix.set_authorize_token("tok");
  // The token is accepted this time, but the reply names no user, so there is no account to sign
  // in.
  helix.script("GET", "/helix/users", {200, R"({"data":[]})"});
  auto empty = start(connect_twitch(*state));
  complete_in_browser(wait_opened(2));
  EXPECT_EQ(empty.get().error(), "No user data returned");
  EXPECT_FALSE(state->twitch_state.copy()->connected);
}

TEST_F(SignIn, RestoreKeepsTheSavedSignInUnlessTwitchRefusesTheToken) {
  const std::string signed_out =
      R"({"connected":false,"authenticated":false,"user_id":null,"user_name":null,"channel_id":null,"broadcaster_type":null})";
  // Nothing saved: no request.
  EXPECT_EQ(records::write_value(*run(restore_twitch(*state))), nlohmann::json::parse(signed_out));
  EXPECT_TRUE(helix.requests().empty());

  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  // An overloaded server or a rate limit says nothing about the token. The restore reports signed
  // out for now, but the account stays saved for a later try.
  for (auto [status, kept] : {std::pair{503, true}, std::pair{429, true}}) {
    helix.script("GET", "/helix/users", {status, "{}"});
    EXPECT_EQ(records::write_value(*run(restore_twitch(*state))), nlohmann::json::parse(signed_out)) << status;
    EXPECT_EQ(settings::load_settings()->twitch.has_value(), kept) << status;
  }
  // Without this the scripted replies could still answer the restores below in place of the fake's
  // own user list.
  helix.clear_scripts();

  // An unreachable server counts like the 503 above: not connected, account kept.
  net::set_endpoint(kHelixEndpoint, "http://127.0.0.1:1");  // nothing listens there
  EXPECT_FALSE(run(restore_twitch(*state))->connected);
  EXPECT_TRUE(settings::load_settings()->twitch);
  net::set_endpoint(kHelixEndpoint, helix.helix_url());

  auto restored = run(restore_twitch(*state));
  EXPECT_EQ(records::write_value(*restored),
            nlohmann::json::parse(R"({"connected":true,"authenticated":true,"user_id":"1","user_name":"Amy",
                                     "channel_id":null,"broadcaster_type":"affiliate"})"));
  // The status returned by a restore has a null channel_id, while the state has it filled in from
  // the user id.
  EXPECT_EQ(state->twitch_state.copy()->channel_id, "1");

  int signed_out_calls = 0;
  // Added after the failed restores above, so the count covers the revoked token alone. The hook
  // list outlives this test and the lambda refers to a local variable, so it has to be removed
  // before the test ends.
  late_hooks::get().on_twitch_signed_out.add("test", [&] { ++signed_out_calls; });
  // From here the fake refuses the token. That is the one outcome in this test that deletes the
  // saved account and fires the signed-out hook.
  helix.revoke_token("tok");
  EXPECT_EQ(records::write_value(*run(restore_twitch(*state))), nlohmann::json::parse(signed_out));
  EXPECT_FALSE(settings::load_settings()->twitch);
  EXPECT_EQ(records::write_value(*run(get_twitch_status(*state))), nlohmann::json::parse(signed_out));
  EXPECT_EQ(signed_out_calls, 1);
  late_hooks::get().on_twitch_signed_out.remove("test");
}

TEST_F(SignIn, ASignInThatCompletesDuringARestoreStands) {
  set_helix_timeout(std::chrono::seconds(60));  // the held validation waits out a whole sign-in
  int signed_out_calls = 0;
  late_hooks::get().on_twitch_signed_out.add("test", [&] { ++signed_out_calls; });
  // Gives the token "other" to a second user, so the loop meets both endings: "old" is unknown to
  // the fake and refused, "other" is valid but belongs to Bob.
  helix.add_user("other", {"2", "bob", "Bob", ""});
  std::size_t sign_ins = 0;
  // The saved token refused, or still valid for another account, once the new sign-in is in.
  for (const char* saved : {"old", "other"}) {
    SCOPED_TRACE(saved);
    // Clears the account left by the round before. It fires the signed-out hook once a round,
    // which makes the two calls counted after the loop.
    ASSERT_TRUE(*run(disconnect_twitch(*state)));
    ASSERT_TRUE(settings::store_twitch_settings({saved, "2", "Bob"}).wait());
    // Holds a single request, the restore's. The sign-in asks the same path later and must get
    // through, so the test waits for the held request before it starts the sign-in.
    helix.hold_next("GET", "/helix/users");
    auto restoring = start(restore_twitch(*state));
    ASSERT_TRUE(helix.wait_held());
    auto connecting = start(connect_twitch(*state));
    complete_in_browser(wait_opened(++sign_ins));
    ASSERT_TRUE(connecting.get());
    // Released once the new sign-in is complete, so the restore gets its verdict on a token that
    // has since been replaced.
    helix.release_held();
    auto restored = restoring.get();
    ASSERT_TRUE(restored) << restored.error();
    // The restore reports the account that is signed in now, Amy with id 1, and not Bob, whom it
    // set out to restore.
    EXPECT_EQ(restored->user_id, "1");
    auto s = *state->twitch_state.copy();
    EXPECT_EQ(s.access_token, "tok");
    EXPECT_EQ(s.user_name, "Amy");
    // A late refusal must not delete the new account, and a late success must not write the old
    // one over it.
    EXPECT_EQ(settings::load_settings()->twitch->access_token, "tok");
  }
  EXPECT_EQ(signed_out_calls, 2);  // the two disconnects only
  late_hooks::get().on_twitch_signed_out.remove("test");

  // The bot account has the same race. Here the saved token is refused, and the refusal must not
  // remove the account that has just been saved.
  ASSERT_TRUE(settings::store_twitch_bot_settings({"old", "2", "Bob"}).wait());
  helix.hold_next("GET", "/helix/users");
  auto restoring = start(restore_twitch_bot());
  ASSERT_TRUE(helix.wait_held());
  auto connecting = start(connect_twitch_bot());
  complete_in_browser(wait_opened(++sign_ins));
  ASSERT_TRUE(connecting.get());
  helix.release_held();
  EXPECT_EQ(records::write_value(restoring.get()),
            nlohmann::json::parse(R"({"connected":true,"user_name":"Amy","user_id":"1"})"));
  EXPECT_EQ(settings::get_twitch_bot_settings()->access_token, "tok");
}

// The browser as xdg-open would start it: a program of the test's own that
// notes its command line, against a runtime folder of the test's own.
class PrivateBrowser : public SignIn {
 protected:
  void SetUp() override {
    // The base comes first, because root, the folder everything here is placed in, is used right
    // after it.
    SignIn::SetUp();
    const char* was = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned. If the variable was not set, saved_runtime_ stays empty and TearDown unsets it
    // again.
    if (was) saved_runtime_ = was;
    runtime_ = root / "runtime";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_) ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    SignIn::TearDown();
  }
  // A browser that notes its arguments, one a line, and ends with `status`.
  void use_browser(int status) {
    const auto program = root / "browser";
    // The arguments are first written to argv.part and then renamed. The rename makes argv appear
    // in one piece, so a test that sees the file can read it at once without catching half a line.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root / "argv.part").string() << "'\nmv '"
                           << (root / "argv.part").string() << "' '" << argv_file().string() << "'\nexit " << status
                           << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    settings::set_opener(fw::platform::make_xdg_opener(program.string()));
  }
  std::filesystem::path argv_file() const { return root / "argv"; }
  // The browser's command line, once it has run.
  std::string command_line() {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(argv_file()); }, std::chrono::seconds(10)));
    std::string text = file_text(argv_file());
    // Removed so that the next call waits for a new start of the browser and does not read the old
    // command line again.
    std::filesystem::remove(argv_file());
    return text;
  }
  static std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The program's private runtime folder, named after this test binary.
  std::filesystem::path pages() const { return runtime_ / std::filesystem::read_symlink("/proc/self/exe").filename(); }
  // is_empty throws if the folder does not exist, so this is for use after a sign-in has created
  // it.
  bool no_pages() const { return std::filesystem::is_empty(pages()); }

  std::filesystem::path runtime_;
  std::optional<std::string> saved_runtime_;
};

// The state never stands on a command line another local user can read: the
// browser gets a page of this user's alone that forwards to the address.
TEST_F(PrivateBrowser, TheBrowserIsHandedAPrivatePageNotTheAddress) {
  use_browser(0);
  for (bool bot : {false, true}) {
    SCOPED_TRACE(bot ? "bot" : "broadcaster");
    // One of the two futures is real in each round; the other is default-constructed and has no
    // result to wait for. That is why get() below is called on the matching one alone.
    auto broadcaster = bot ? std::future<std::expected<TwitchStatus, std::string>>() : start(connect_twitch(*state));
    auto bot_sign_in = bot ? start(connect_twitch_bot()) : std::future<std::expected<TwitchBotStatus, std::string>>();
    const std::string argv = command_line();
    EXPECT_EQ(argv.find("state"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("oauth2"), std::string::npos) << argv;
    // The script writes one argument a line. The first is the page, and the next check shows that
    // nothing follows it.
    const std::filesystem::path page = argv.substr(0, argv.find('\n'));
    EXPECT_EQ(argv, page.string() + "\n");
    EXPECT_EQ(page.parent_path(), pages());
    struct stat folder{}, file{};
    ASSERT_EQ(::stat(pages().c_str(), &folder), 0);
    ASSERT_EQ(::stat(page.c_str(), &file), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the modes must match
    // exactly: the folder 0700 and the page 0600.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    // The page forwards to the authorize address, state and all.
    std::smatch m;
    // Read before the sign-in is completed, because the page is deleted with it.
    const std::string text = file_text(page);
    // The raw string needs its own delimiter, since the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(content="0;url=([^"]+)")re"))) << text;
    // In the HTML attribute each ampersand is written as &amp;. A browser undoes that before it
    // follows the address, so the test does too.
    const std::string address = std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
    EXPECT_TRUE(address.starts_with(helix.auth_url() + "/oauth2/authorize?client_id=")) << address;
    EXPECT_TRUE(std::regex_search(address, std::regex("&state=[0-9a-f]{32}$"))) << address;
    complete_in_browser(address);
    if (bot) { EXPECT_TRUE(bot_sign_in.get()); }
    else { EXPECT_TRUE(broadcaster.get()); }
    EXPECT_TRUE(no_pages());  // gone with the sign-in
  }
  // A sign-in that times out takes its page along too.
  set_oauth_wait(std::chrono::milliseconds(300));
  EXPECT_EQ(run(connect_twitch_bot()).error(), "OAuth timeout - please try again");
  (void)command_line();
  EXPECT_TRUE(no_pages());
}

// A browser that cannot be opened: the window is told the address to open by
// hand, and the sign-in still completes with it.
TEST_F(PrivateBrowser, ABrowserThatCannotOpenLeavesTheAddressToOpenByHand) {
  use_browser(3);  // xdg-open's "no tool found"
  struct Told {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
  };
  // Shared with the callback, so the record lives as long as either side holds it. The callback
  // may run on another thread, hence the mutex.
  auto told = std::make_shared<Told>();
  BrowserFailed tell = [told](const std::string& address, const std::string& error) {
    std::lock_guard lock(told->mutex);
    told->calls.emplace_back(address, error);
  };
  // Waits until the address has been told at least n times and returns the nth call, copied under
  // the lock. Calls count from 1, so n = 2 reads index 1, the bot's round.
  auto told_address = [&](std::size_t n) {
    std::pair<std::string, std::string> call;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(told->mutex);
      if (told->calls.size() < n) return false;
      call = told->calls[n - 1];
      return true;
    }, std::chrono::seconds(10)));
    return call;
  };
  for (bool bot : {false, true}) {
    SCOPED_TRACE(bot ? "bot" : "broadcaster");
    auto broadcaster = bot ? std::future<std::expected<TwitchStatus, std::string>>() : start(connect_twitch(*state, tell));
    auto bot_sign_in = bot ? start(connect_twitch_bot(tell)) : std::future<std::expected<TwitchBotStatus, std::string>>();
    auto [address, error] = told_address(bot ? 2 : 1);
    EXPECT_EQ(error, "no browser could be opened (" + (root / "browser").string() + " ended with status 3)");
    EXPECT_TRUE(std::regex_search(address, std::regex("&state=[0-9a-f]{32}$"))) << address;
    // The page has no use once the browser has failed to start, so it is removed right away
    // although the sign-in goes on.
    EXPECT_TRUE(no_pages());
    complete_in_browser(address);
    if (bot) { EXPECT_TRUE(bot_sign_in.get()); }
    else { EXPECT_TRUE(broadcaster.get()); }
  }
  // With nobody to show the address to, the sign-in ends at once.
  auto alone = run(connect_twitch(*state));
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().starts_with("Failed to open browser: no browser could be opened")) << alone.error();
}

TEST_F(SignIn, RestoreWithAnUndecodableUsersReplyIsSignedInWithAnEmptyType) {
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  // A 200 is taken as proof that the token is good even if the body cannot be read, so the saved
  // account is signed in and not dropped.
  helix.script("GET", "/helix/users", {200, "not json"});
  auto restored = run(restore_twitch(*state));
  EXPECT_TRUE(restored->connected);
  EXPECT_EQ(restored->broadcaster_type, "");
}

TEST_F(SignIn, BotRestoreAndStatusFollowTheSavedAccount) {
  EXPECT_FALSE(run(get_twitch_bot_status()).connected);
  EXPECT_FALSE(run(restore_twitch_bot()).connected);
  ASSERT_TRUE(settings::store_twitch_bot_settings({"tok", "1", "Amy"}).wait());
  EXPECT_EQ(records::write_value(run(restore_twitch_bot())),
            nlohmann::json::parse(R"({"connected":true,"user_name":"Amy","user_id":"1"})"));
  // As for the broadcaster, a server error leaves the bot disconnected but keeps its account.
  helix.script("GET", "/helix/users", {500, "{}"});
  EXPECT_FALSE(run(restore_twitch_bot()).connected);
  EXPECT_TRUE(settings::get_twitch_bot_settings());
  helix.clear_scripts();
  helix.revoke_token("tok");
  // Comes before the restore on purpose: the status goes by the saved account, which the restore
  // then deletes once the token is refused.
  EXPECT_TRUE(run(get_twitch_bot_status()).connected);  // not validated
  EXPECT_FALSE(run(restore_twitch_bot()).connected);
  EXPECT_FALSE(settings::get_twitch_bot_settings());
  // Nothing is saved any more at this point; disconnecting still succeeds.
  EXPECT_EQ(*run(disconnect_twitch_bot()), true);
}

TEST_F(SignIn, DisconnectEmptiesTheStateAndTheSavedAccountButNotTheBot) {
  sign_in();
  // The signed-in state and the saved account are set up separately, and the disconnect has to
  // clear both.
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  ASSERT_TRUE(settings::store_twitch_bot_settings({"bot", "2", "Bot"}).wait());
  int calls = 0;
  late_hooks::get().on_twitch_signed_out.add("test", [&] { ++calls; });
  EXPECT_EQ(*run(disconnect_twitch(*state)), true);
  late_hooks::get().on_twitch_signed_out.remove("test");
  EXPECT_EQ(calls, 1);
  auto s = *state->twitch_state.copy();
  // The optionals count as true when they hold a value, so a single field left behind fails the
  // check.
  EXPECT_FALSE(s.access_token || s.user_id || s.broadcaster_type || s.extra_text || s.connected);
  EXPECT_FALSE(settings::load_settings()->twitch);
  EXPECT_TRUE(settings::get_twitch_bot_settings());
}

}  // namespace
}  // namespace corvane::twitch::testing
