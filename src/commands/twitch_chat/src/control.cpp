// get_chat_status, disconnect_twitch_chat, set_chat_app_handle and the word
// game's announcement.
#include "chat_state.hpp"
#include "app/late_hooks.hpp"
#include "commands/twitch_chat/hooks.hpp"

namespace corvane::twitch_chat {

Task<ChatStatus> get_chat_status() {
  auto& c = chat_connection();
  std::lock_guard lock(c.mutex);
  co_return ChatStatus{c.connected, c.channel};
}

void disconnect_chat() {
  auto& c = chat_connection();
  std::optional<ChatBroadcast::Sender> broadcast;
  std::shared_ptr<net::IrcConnection> reader;
  {
    std::lock_guard lock(c.mutex);
    broadcast = std::exchange(c.broadcast, std::nullopt);
    c.connected = false;
    reader = std::exchange(c.reader, nullptr);
    ++c.reader_generation;
  }
  broadcast.reset();  // the listener ends once it has taken what is queued
  if (reader) reader->close();
  drop_sender_connection();
  {
    std::lock_guard lock(c.mutex);
    c.channel.reset();
  }
  print("🔌 Twitch chat disconnected");
}

void install_sign_out_hook() {
  // A sign-out must not leave chat running with the old token.
  late_hooks::get().on_twitch_signed_out.add("twitch_chat", [] {
    disconnect_chat();
    forget_sender_credentials();
  });
}

Task<bool> disconnect_twitch_chat() {
  disconnect_chat();
  co_return true;
}

Task<void> set_chat_app_handle(fw::App& app) {
  print("💬 [Aggregated] App handle set from Chat page");
  auto& c = chat_connection();
  std::lock_guard lock(c.mutex);
  c.app = fw::handle_of(app);
  co_return std::expected<void, std::string>{};
}

Task<wordle::WordleState> start_wordle_game_with_announcement() {
  auto game = hooks().start_wordle_game();
  if (!game) co_return std::unexpected(game.error());
  auto trigger = hooks().wordle_trigger();
  chat_log()->info("🎮 Starting new Wordle game from UI and announcing to chat");
  // The streamer started it from the window.
  auto announce = send_chat_line(
      fmt::format("🎮 New Ruru Vudo started! Type {} WORD to play!", trigger ? *trigger : std::string("!guess")),
      ChatCause::streamer);
  // The game has started either way; a dropped announcement is logged by the sender.
  (void)co_await std::move(announce);
  co_return std::move(*game);
}

}  // namespace corvane::twitch_chat
