#pragma once
// Who set a chat line off. Callers say only this; the chat sender alone
// turns it into the line's road (its queue, its order and its share of
// Twitch's pace), so that no viewer can ride the streamer's road.

// The chat-roads check (scripts/check-chat-roads) builds every file that
// holds a viewer step with CORVANE_VIEWER_STEP_CHECK, which marks the
// streamer's cause deprecated there: any way of naming it (qualified, after
// `using enum`, through a macro or an alias) is the compiler's warning.
#ifdef CORVANE_VIEWER_STEP_CHECK
#define CORVANE_THE_STREAMERS_OWN [[deprecated("a viewer step never gives a line the streamer's cause")]]
#else
#define CORVANE_THE_STREAMERS_OWN
#endif

namespace corvane::twitch_chat {

enum class ChatCause {
  unset,  // the value a cause left unsaid takes (ChatCause{}): the sender refuses it
  streamer CORVANE_THE_STREAMERS_OWN,  // the streamer's own doing: voice, hotkeys, the window, an automation the streamer runs
  app,             // the app's own announcement (a new word game started)
  viewer_event,    // a viewer's event: hook and automation lines of redemptions, follows, raids, subs, cheers
  viewer_command,  // a reply to a viewer's chat command
};

}  // namespace corvane::twitch_chat
