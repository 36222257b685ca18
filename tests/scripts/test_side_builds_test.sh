#!/usr/bin/env bash
# scripts/test in a copy of the tree whose phases are stand-ins: the sanitizer
# and clang builds run beside the suites even where idle priority is refused,
# their log is shown, the suites' status comes back, and a stopped run leaves
# no build behind.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/bin"
cp "$src/scripts/test" "$src/scripts/timed" "$tmp/tree/scripts/"
cat >"$tmp/tree/scripts/test-asan" <<'S'
#!/bin/sh
case "$*" in *--build-only*) echo "side asan build"; echo $$ >"$MARKS/side.pid"; sleep "${SIDE_SLEEP:-0}";; esac
exit 0
S
cat >"$tmp/tree/scripts/fuzz" <<'S'
#!/bin/sh
case "$*" in *--build-only*) echo "side fuzz build"; exit "${SIDE_RC:-0}";; esac
exit 0
S
cat >"$tmp/tree/scripts/with-xvfb" <<'S'
#!/bin/sh
sleep "${SUITE_SLEEP:-0}"; exit "${SUITE_RC:-0}"
S
# A container that refuses SCHED_IDLE.
printf '#!/bin/sh\necho "chrt: failed to set policy: Operation not permitted" >&2\nexit 1\n' >"$tmp/bin/chrt"
chmod +x "$tmp/tree/scripts/"* "$tmp/bin/chrt"
export MARKS=$tmp
run() { (cd "$tmp/tree" && PATH="$tmp/bin:$PATH" "$@" scripts/test >"$tmp/out" 2>&1); }
fail() { echo "FAIL: $1"; cat "$tmp/out"; exit 1; }

rc=0; run env || rc=$?
((rc == 0)) || fail "exit $rc with every phase passing"
grep -q '^side asan build$' "$tmp/out" || fail "no sanitizer build beside the suites where chrt --idle is refused"
grep -q '^side fuzz build$' "$tmp/out" || fail "no clang build beside the suites"
grep -q '^== sanitizer and clang builds, beside the suites: .* wall' "$tmp/out" || fail "the side builds' time is not shown"

rc=0; run env SUITE_RC=1 SIDE_RC=1 || rc=$?
((rc == 1)) || fail "exit $rc where a suite and a side build failed"
grep -q '^side fuzz build$' "$tmp/out" || fail "the side log is not shown after a failing suite"

rm -f "$tmp/side.pid"
(cd "$tmp/tree" && PATH="$tmp/bin:$PATH" SIDE_SLEEP=300 SUITE_SLEEP=5 exec scripts/test >"$tmp/out" 2>&1) &
pid=$!
for _ in $(seq 500); do [ -s "$tmp/side.pid" ] && break; sleep 0.01; done
[ -s "$tmp/side.pid" ] || fail "the side build did not start"
side=$(cat "$tmp/side.pid")
kill -TERM "$pid"
wait "$pid" || :
for _ in $(seq 500); do kill -0 "$side" 2>/dev/null || break; sleep 0.01; done
kill -0 "$side" 2>/dev/null && { kill "$side"; fail "a stopped run left its side build running"; }
echo ok
