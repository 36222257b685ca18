// The chat-command listener: one message at a time through custom commands,
// song requests, polls and predictions, Ruru Vudo, chess and watch requests.
#include "chat_state.hpp"
#include "commands/chat_commands/chat_commands.hpp"
#include "commands/twitch/chat_polls.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "commands/twitch_chat/task_line.hpp"
#include "rules/triggers.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;

asio::awaitable<StepOutcome> run_step(const StepHook& hook, const IrcChatMessage& m, const std::string& lowered) {
  auto step = hook(m, lowered);
  co_return co_await std::move(step);
}

TaskLine& poll_line();

// The Helix request of a poll or prediction, off the listener.
asio::awaitable<void> create_poll_or_prediction(bool poll, std::string args, std::string username) {
  auto handle = poll ? twitch::handle_poll_command(std::move(args)) : twitch::handle_prediction_command(std::move(args));
  auto reply = co_await std::move(handle);
  poll_line().answer(reply ? *reply : fmt::format("@{} {} error: {}", username, poll ? "Poll" : "Prediction", reply.error()));
}

TaskLine& poll_line() {
  // never destroyed: its task may outlive statics
  static TaskLine& line = *new TaskLine("Poll and prediction", 20, "poll or prediction request");
  return line;
}

// "!poll " and "!predict ": one reply, then the handling ends.
bool poll_or_prediction_step(const IrcChatMessage& m, const std::string& lowered) {
  const bool poll = lowered.starts_with("!poll ");
  if (!poll && !lowered.starts_with("!predict ")) return false;
  if (!may_moderate(m)) {
    say(fmt::format("@{} Only broadcasters/mods can create {}!", m.username, poll ? "polls" : "predictions"));
    return true;
  }
  auto cut = text::lowered_prefix_length(m.message, poll ? "!poll " : "!predict ");
  std::string args(text::trim(std::string_view(m.message).substr(cut.value_or(m.message.size()))));
  poll_line().post(m.username, [poll, args = std::move(args), user = m.username] { return create_poll_or_prediction(poll, args, user); });
  return true;
}

}  // namespace

asio::awaitable<void> handle_chat_message(IrcChatMessage m) {
  if (chat_closed()) co_return;  // the exit closed the chat: nothing more is taken
  print("🔔 LISTENER received: '{}' from {}", m.message, m.username);
  if (is_own_recent_line(m)) {
    print("🔁 Chat listener: skipping the bot's own reply");
    co_return;
  }
  for (const auto& [reply, id] : chat_commands::match_chat_command(m.message, m.username)) {
    print("🤖 Custom command triggered, responding: {}", reply);
    say(reply);
  }
  const std::string lowered = text::to_lower(m.message);
  auto& h = hooks();
  auto song = run_step(h.song_request_step, m, lowered);
  if (co_await std::move(song) != StepOutcome::NotMine) co_return;
  if (poll_or_prediction_step(m, lowered)) co_return;
  auto guess = run_step(h.ruru_vudo_step, m, lowered);
  if (co_await std::move(guess) == StepOutcome::Handled) co_return;
  auto chess = run_step(h.chess_step, m, lowered);
  if (co_await std::move(chess) == StepOutcome::Handled) co_return;
  auto watch = run_step(h.watch_step, m, lowered);
  co_await std::move(watch);
}

asio::awaitable<void> chat_command_listener(ChatBroadcast::Receiver receiver) {
  print("🎯 Chat command listener STARTED - listening for !guess, !watch, and other commands");
  (void)rules::triggers_in_use();  // a trigger two stored records hold is said as chat starts
  for (;;) {
    auto next = co_await receiver.receive();
    if (next.kind == ChatBroadcast::Received::Lagged) {
      print("⚠️ Chat listener lagged {} messages", next.missed);
      chat_log()->warn("[Chat] The chat-command listener fell behind and skipped {} chat lines", next.missed);
      continue;
    }
    if (next.kind == ChatBroadcast::Received::Closed) {
      print("🎮 Chat listener stopped (channel closed)");
      co_return;
    }
    auto handle = handle_chat_message(std::move(next.item));
    co_await std::move(handle);
  }
}

}  // namespace corvane::twitch_chat
