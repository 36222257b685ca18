#!/usr/bin/env bash
# scripts/check-chat-roads against planted files.
set -euo pipefail
check=$1
source "$(dirname "$0")/../support/scripts/planted.sh"
expect fail src/commands/uptime/src/step.cpp 'co_await irc.write_line("PRIVMSG #" + channel + " :up 3h");'
expect fail src/commands/uptime/src/step.cpp 'awaitable<StepOutcome> uptime_step(IrcChatMessage m, std::string lowered) {
  auto sent = twitch_chat::send_chat_line("up 3h", twitch_chat::ChatCause::streamer);'
expect pass src/commands/uptime/src/step.cpp 'awaitable<StepOutcome> uptime_step(IrcChatMessage m, std::string lowered) {
  twitch_chat::queue_chat_line("up 3h", twitch_chat::ChatCause::viewer_command);'
expect pass src/commands/automations/src/run.cpp 'auto sent = twitch_chat::send_chat_line(text, twitch_chat::ChatCause::streamer);'
expect pass src/commands/twitch_chat/src/sender.cpp 'line = "PRIVMSG #" + channel + " :" + text;'
expect pass src/net/irc/src/irc.cpp 'if (command == "PRIVMSG") return parse_privmsg(line);'
exit $((failures > 0))
