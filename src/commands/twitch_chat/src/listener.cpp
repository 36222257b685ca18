// The chat-command listener: one message at a time through custom commands,
// song requests, polls and predictions, Ruru Vudo, chess and watch requests.
#include "chat_state.hpp"
#include "commands/chat_commands/chat_commands.hpp"
#include "commands/twitch/chat_polls.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;

bool may_moderate(const IrcChatMessage& m) {
  return m.badges && (m.badges->find("broadcaster") != std::string::npos || m.badges->find("moderator") != std::string::npos);
}

// "!poll " and "!predict ": one reply, then the handling ends.
asio::awaitable<bool> poll_or_prediction_step(const IrcChatMessage& m, const std::string& lowered) {
  const bool poll = lowered.starts_with("!poll ");
  if (!poll && !lowered.starts_with("!predict ")) co_return false;
  if (!may_moderate(m)) {
    co_await send_chat_message_retry(fmt::format("@{} Only broadcasters/mods can create {}!", m.username,
                                                 poll ? "polls" : "predictions"));
    co_return true;
  }
  auto cut = text::lowered_prefix_length(m.message, poll ? "!poll " : "!predict ");
  const std::string args(text::trim(std::string_view(m.message).substr(cut.value_or(m.message.size()))));
  auto reply = poll ? co_await twitch::handle_poll_command(args) : co_await twitch::handle_prediction_command(args);
  if (reply) co_await send_chat_message_retry(*reply);
  else co_await send_chat_message_retry(fmt::format("@{} {} error: {}", m.username, poll ? "Poll" : "Prediction", reply.error()));
  co_return true;
}

}  // namespace

asio::awaitable<void> handle_chat_message(IrcChatMessage m) {
  print("🔔 LISTENER received: '{}' from {}", m.message, m.username);
  if (is_own_recent_line(m)) {
    print("🔁 Chat listener: skipping the bot's own reply");
    co_return;
  }
  for (const auto& [reply, id] : chat_commands::match_chat_command(m.message, m.username)) {
    print("🤖 Custom command triggered, responding: {}", reply);
    co_await send_chat_message_retry(reply);
  }
  const std::string lowered = text::to_lower(m.message);
  auto& h = hooks();
  if (co_await h.song_request_step(m, lowered) != StepOutcome::NotMine) co_return;
  if (co_await poll_or_prediction_step(m, lowered)) co_return;
  if (co_await h.ruru_vudo_step(m, lowered) == StepOutcome::Handled) co_return;
  if (co_await h.chess_step(m, lowered) == StepOutcome::Handled) co_return;
  co_await h.watch_step(m, lowered);
}

asio::awaitable<void> chat_command_listener(ChatBroadcast::Receiver receiver) {
  print("🎯 Chat command listener STARTED - listening for !guess, !watch, and other commands");
  for (;;) {
    auto next = co_await receiver.receive();
    if (next.kind == ChatBroadcast::Received::Lagged) {
      print("⚠️ Chat listener lagged {} messages", next.missed);
      continue;
    }
    if (next.kind == ChatBroadcast::Received::Closed) {
      print("🎮 Chat listener stopped (channel closed)");
      co_return;
    }
    co_await handle_chat_message(std::move(next.item));
  }
}

}  // namespace corvane::twitch_chat
