#pragma once
// The chat bot against the fake chat service and the fake Helix, with every
// delay scaled down: the fixture of the bot's and the game steps' tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/chat_commands/chat_commands.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/chat_polls.hpp"
#include "commands/twitch/helix.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "fakes/twitch_helix.hpp"
#include "fakes/twitch_irc.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "support/progress_capture.hpp"
#include "storage/folders.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::twitch_chat::chat_testing {

using namespace std::chrono_literals;

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

using corvane::testing::eventually;

class ChatBot : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_chat_sender();  // this home's stored pace, read anew
    ::setenv("SSL_CERT_FILE", irc.ca_file().c_str(), 1);
    net::set_endpoint(kIrcEndpoint, irc.url());
    net::set_endpoint(twitch::kHelixEndpoint, helix.helix_url());
    twitch::set_helix_timeout(10s);
    // The waits for the fakes are hang checks, long enough for a loaded
    // machine (a test of the welcome's time-out shortens it for itself).
    ChatTimings t;
    t.connect_timeout = 10s;
    t.write_timeout = 10s;
    t.welcome_wait = 10s;
    t.listener_start = 1ms;
    t.after_join = 20ms;
    t.start_retry = 20ms;
    t.send_backoff = 5ms;
    t.keepalive = 10min;
    t.reconnect_settle = 200ms;
    set_chat_timings(t);
    progress.emplace();
    // The hook holds the store, not the fixture: a reader that took the hook
    // before TearDown reset it may still be storing a line.
    hooks().deliver_chat_message.install([s = stored](fw::App*, records::ChatMessage m) {
      std::lock_guard lock(s->mutex);
      s->lines.push_back(std::move(m));
    });
    state = AppState::create();
    sign_in();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually(chat_commands::uses_recorded));
    disconnect_chat();
    forget_sender_credentials();
    reset_chat_sender();
    hooks().deliver_chat_message.reset();
    hooks().song_request_step.reset();
    hooks().ruru_vudo_step.reset();
    hooks().chess_step.reset();
    hooks().watch_step.reset();
    progress.reset();
    set_chat_timings({});
    TempHome::TearDown();
  }

  void sign_in(std::optional<std::string> token = "tok") {
    ASSERT_TRUE(state->twitch_state.with([&](TwitchState& s) {
      s = {};
      s.access_token = token;
      s.user_id = "1";
      s.user_name = "Amy";
      s.extra_text = "amy";
    }));
  }

  // The sign-in ends at the welcome, which the fake sends before it has read
  // the JOIN after it: a line delivered before that reaches no one.
  std::expected<ChatStatus, std::string> connect() {
    auto status = run(open_twitch_chat(nullptr, *state));
    if (status) {
      EXPECT_TRUE(irc.wait_until([this] {
        for (std::size_t i = 0; i < irc.connection_count(); ++i)
          if (irc.is_open(i) && irc.count_text(i, "NICK amy\r\n") > 0 && irc.count_text(i, "JOIN #amy\r\n") == 0) return false;
        return true;
      })) << "the chat connection's JOIN never reached the fake";
    }
    return status;
  }

  // Connection 0 reads; the sender's is the newest once it is ready.
  bool sender_ready() {
    return eventually([] { return run(get_chat_bot_status())->ready; });
  }

  std::string printed() { return progress->all(); }
  std::size_t printed_count(const std::string& line) { return progress->count(line); }

  std::vector<records::ChatMessage> stored_messages() {
    std::lock_guard lock(stored->mutex);
    return stored->lines;
  }

  fakes::TwitchIrc irc;
  fakes::TwitchHelix helix;
  std::shared_ptr<AppState> state;
  std::optional<corvane::testing::ProgressCapture> progress;
  struct Stored {
    std::mutex mutex;
    std::vector<records::ChatMessage> lines;
  };
  std::shared_ptr<Stored> stored = std::make_shared<Stored>();
};

}  // namespace corvane::twitch_chat::chat_testing
