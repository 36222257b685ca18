/*
 * Joins the chat bot to the command dispatcher and to the hooks other modules call. One call to
 * bind_twitch_chat registers the commands under their names, then puts the sign-out hook and the
 * listener's game and watch steps in place.
 */
#include "app/late_hooks.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "commands/twitch_chat/game_steps.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::twitch_chat {
// No included header declares this function, so a change to its parameters must be repeated here
// or the link fails.
void install_watch_step();
}

namespace corvane::commands {

void bind_twitch_chat(dispatch::Bindings& b) {
  using namespace twitch_chat;
  using dispatch::app_handle;
  using dispatch::state;
  plan_chat_exit();
  // The bound arguments follow the function's own parameter order: fw::App& first, then AppState&.
  b.async("connect_twitch_chat", connect_twitch_chat, app_handle, state<AppState>);
  b.async("disconnect_twitch_chat", disconnect_twitch_chat);
  b.async("get_chat_bot_status", get_chat_bot_status);
  b.async("get_chat_status", get_chat_status);
  b.async("reconnect_chat_sender_with_bot", reconnect_chat_sender_with_bot, state<AppState>);
  b.async("set_chat_app_handle", set_chat_app_handle, app_handle);
  b.async("start_wordle_game_with_announcement", start_wordle_game_with_announcement);

  install_sign_out_hook();
  install_game_steps();
  install_watch_step();
  rules::answer_in_chat("twitch", [] {
    return std::vector<rules::TriggerInUse>{
        {.trigger = "!poll", .owner = "Twitch polls", .description = "Create a Twitch Poll", .group = "Twitch", .moderators = true},
        {.trigger = "!predict", .owner = "Twitch predictions", .description = "Create a Prediction", .group = "Twitch",
         .moderators = true}};
  });
}

}  // namespace corvane::commands
