#!/usr/bin/env bash
# scripts/with-xvfb hands back the command's status, and what the command left
# running is gone by then: it must not outlive the display it was started on.
# The command can be interrupted (Ctrl-C ends `make run`).
set -uo pipefail
with_xvfb=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$with_xvfb" bash -c '[ -n "$DISPLAY" ] || exit 9; sleep 60 & echo $! >"$1"; awk "/^SigIgn/ {print \$2}" /proc/$$/status >"$2"; exit 3' \
  _ "$dir/left" "$dir/ignored"
status=$?
[ "$status" = 3 ] || fail "the command ended with 3, with-xvfb with $status"
pid=$(cat "$dir/left")
# Killed but not yet reaped by init counts as gone.
state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone)
[[ $state == gone || $state == Z ]] || { kill "$pid"; fail "the sleep the command left ($pid) still runs (state $state)"; }
# SIGINT is bit 1 of the mask.
(( (16#$(cat "$dir/ignored") & 2) == 0 )) || fail "the command ignores SIGINT (SigIgn $(cat "$dir/ignored"))"
echo "ok"
