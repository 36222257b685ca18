#pragma once
// What the chat bot needs from features built elsewhere: the chat store, the
// song-request, Ruru Vudo, chess and watch steps of the listener, and the
// word game. Each answers its default until that feature installs its own.
// Coroutine hooks take a plain function returning a coroutine (see
// late_hooks::Hook).
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/late_hooks.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "records/chat_message.hpp"

namespace corvane::twitch_chat {

// What a listener step made of a message.
enum class StepOutcome {
  NotMine,   // the message is not for this step: the next step runs
  Handled,   // handled; the message's handling ends
  GoOn,      // handled, and the later steps still run (a submitted guess)
};

using StepHook = late_hooks::Hook<boost::asio::awaitable<StepOutcome>(IrcChatMessage, std::string)>;

struct ChatHooks {
  // A chat line for the chat store: emit_chat_message with the handle, or
  // store_chat_message when there is none. Default: nothing.
  late_hooks::Hook<void(fw::App*, records::ChatMessage)> deliver_chat_message;

  // Listener steps; each gets the message and its lower-cased text.
  StepHook song_request_step;
  StepHook ruru_vudo_step;
  StepHook chess_step;
  StepHook watch_step;

  // The word game: a new game, and the chat word that starts a guess.
  late_hooks::Hook<std::expected<wordle::WordleState, std::string>()> start_wordle_game;
  late_hooks::Hook<std::expected<std::string, std::string>()> wordle_trigger;
};

ChatHooks& hooks();

}  // namespace corvane::twitch_chat
