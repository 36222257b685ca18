#!/usr/bin/env bash
# Configures each planted project: a cycle and an IRC link outside the chat
# floor fail with their message, a sound graph configures.
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {
  local project=$1 want=$2
  if out=$(cmake -S "$here/planted/$project" -B "$work/$project" -DCORVANE_SOURCE="$source_dir" 2>&1); then
    got=""
  else
    got=$(tr -s " \n" "  " <<<"$out" | grep -oE "link cycle: [a-z_ >-]*[a-z_]|links corvane_irc" | head -1)
  fi
  if [[ "$got" != "$want" ]]; then
    echo "$project: expected '${want:-configured}', got '${got:-configured}'"; echo "$out"; failures=$((failures + 1))
  fi
}
expect cycle "link cycle: corvane_obs -> corvane_chat_commands -> corvane_twitch -> corvane_obs"
expect irc "links corvane_irc"
expect genex_cycle "link cycle: corvane_obs -> corvane_chat_commands -> corvane_obs"
expect genex_irc "links corvane_irc"
expect test_irc "links corvane_irc"
expect sound ""
exit $((failures > 0))
