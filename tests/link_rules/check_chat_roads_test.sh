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

# With the build folder the check reads what the compiler reads: a viewer step
# built with the streamer's cause marked deprecated, and the objects' text.
includes=$(cd "$(dirname "$check")/.." && pwd)/src/commands/twitch_chat/include
cxx=${CXX:-g++}
compiled() {
  local want=$1 code=$2 object=${3:-}
  local tree=$root/compiled
  rm -rf "$tree"; mkdir -p "$tree/src/commands/uptime/src" "$tree/build"
  printf '%s\n' '#include "commands/twitch_chat/cause.hpp"' 'struct StepOutcome {};' \
    'void queue_chat_line(const char*, corvane::twitch_chat::ChatCause);' "$code" >"$tree/src/commands/uptime/src/step.cpp"
  printf '[{"directory": "%s", "file": "%s", "command": "%s -std=c++23 -I%s -o x.o -c %s"}]\n' "$tree/build" \
    "$tree/src/commands/uptime/src/step.cpp" "$cxx" "$includes" "$tree/src/commands/uptime/src/step.cpp" \
    >"$tree/build/compile_commands.json"
  if [[ -n $object ]]; then
    mkdir -p "$tree/build/src/commands/uptime/CMakeFiles/t.dir"
    printf '%s\n' "$object" | "$cxx" -std=c++23 -x c++ -c - -o "$tree/build/src/commands/uptime/CMakeFiles/t.dir/o.o"
  fi
  if "$check" "$tree" "$tree/build" >/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then echo "expected $want, got $got (built): $code $object"; failures=$((failures + 1)); fi
}
compiled fail 'void step() { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", streamer); }'
compiled fail 'using Cause = corvane::twitch_chat::ChatCause; void step() { queue_chat_line("up", Cause::streamer); }'
compiled fail '#define OWN corvane::twitch_chat::ChatCause::stream##er
void step() { queue_chat_line("up", OWN); }'
compiled pass 'void step() { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", viewer_command); }'
compiled fail 'void step() {}' 'const char* line(const char* c) { static char b[64]; __builtin_sprintf(b, "%s #%s :up", "PRIV" "MSG", c); return b; }'
compiled pass 'void step() {}' 'const char* word() { return "PRIVATE MESSAGE"; }'

# A unity batch is built once for the steps it holds, as the build builds
# them; a step's header is read where a built step includes it, or built
# alone where none does.
batched() {
  local want=$1 code=$2 header=$3 included=$4 other=${5:-'void other() {}'}
  local tree=$root/batched src
  rm -rf "$tree"; src=$tree/src/commands/uptime
  mkdir -p "$src/src" "$src/include/uptime" "$tree/build/src/commands/uptime/Unity"
  printf '%s\n' '#pragma once' '#include "commands/twitch_chat/cause.hpp"' 'struct StepOutcome {};' \
    'void queue_chat_line(const char*, corvane::twitch_chat::ChatCause);' "$header" >"$src/include/uptime/step.hpp"
  { [[ $included == yes ]] && echo '#include "uptime/step.hpp"'
    printf '%s\n' '#include "commands/twitch_chat/cause.hpp"' 'struct StepOutcome;' \
      'void queue_chat_line(const char*, corvane::twitch_chat::ChatCause);' "$code"; } >"$src/src/step.cpp"
  printf '%s\n' '#include "commands/twitch_chat/cause.hpp"' "$other" >"$src/src/other.cpp"
  printf '#include "%s"\n' "$src/src/other.cpp" "$src/src/step.cpp" >"$tree/build/src/commands/uptime/Unity/unity_0_cxx.cxx"
  printf '[{"directory": "%s", "file": "%s", "command": "%s -std=c++23 -I%s -I%s -o x.o -c %s"}]\n' "$tree/build" \
    "$tree/build/src/commands/uptime/Unity/unity_0_cxx.cxx" "$cxx" "$includes" "$src/include" \
    "$tree/build/src/commands/uptime/Unity/unity_0_cxx.cxx" >"$tree/build/compile_commands.json"
  if "$check" "$tree" "$tree/build" >/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then echo "expected $want, got $got (batched, header included: $included): $code | $header"; failures=$((failures + 1)); fi
}
batched fail 'void step(StepOutcome*) { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", streamer); }' '' yes
batched pass 'void step(StepOutcome*) { queue_chat_line("up", corvane::twitch_chat::ChatCause::viewer_command); }' '' yes
batched fail 'void step(StepOutcome*) {}' 'inline void own() { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", streamer); }' yes
batched fail 'void step() {}' 'inline void own() { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", streamer); }' no
batched pass 'void step() {}' 'inline void own() { queue_chat_line("up", corvane::twitch_chat::ChatCause::app); }' no
# A step builds alone too: a name for the streamer's cause that a file before
# it in the batch gives is no way round.
batched fail 'void step(StepOutcome*) { queue_chat_line("up", own); }' '' no \
  'inline constexpr auto own = corvane::twitch_chat::ChatCause::streamer;'
# Built file by file (no unity batches): a step's header takes the flags of a
# file of its folder.
plain_header() {
  local want=$1 header=$2
  local tree=$root/plain src
  rm -rf "$tree"; src=$tree/src/commands/uptime
  mkdir -p "$src/src" "$src/include/uptime" "$tree/build"
  printf '%s\n' '#pragma once' '#include "commands/twitch_chat/cause.hpp"' 'struct StepOutcome {};' \
    'void queue_chat_line(const char*, corvane::twitch_chat::ChatCause);' "$header" >"$src/include/uptime/step.hpp"
  echo 'void other() {}' >"$src/src/other.cpp"
  printf '[{"directory": "%s", "file": "%s", "command": "%s -std=c++23 -I%s -I%s -o x.o -c %s"}]\n' "$tree/build" \
    "$src/src/other.cpp" "$cxx" "$includes" "$src/include" "$src/src/other.cpp" >"$tree/build/compile_commands.json"
  if "$check" "$tree" "$tree/build" >/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then echo "expected $want, got $got (built file by file): $header"; failures=$((failures + 1)); fi
}
plain_header fail 'inline void own() { using enum corvane::twitch_chat::ChatCause; queue_chat_line("up", streamer); }'
plain_header pass 'inline void own() { queue_chat_line("up", corvane::twitch_chat::ChatCause::app); }'
exit $((failures > 0))
