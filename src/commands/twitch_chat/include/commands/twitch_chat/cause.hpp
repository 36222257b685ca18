#pragma once
// Who set a chat line off. Callers say only this; the chat sender alone
// turns it into the line's road (its queue, its order and its share of
// Twitch's pace), so that no viewer can ride the streamer's road.

namespace corvane::twitch_chat {

enum class ChatCause {
  streamer,        // the streamer's own doing: voice, hotkeys, the window, an automation the streamer runs
  app,             // the app's own announcement (a new word game started)
  viewer_event,    // a viewer's event: hook and automation lines of redemptions, follows, raids, subs, cheers
  viewer_command,  // a reply to a viewer's chat command
};

}  // namespace corvane::twitch_chat
