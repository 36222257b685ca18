#!/usr/bin/env bash
# scripts/test in a copy of the tree whose phases are stand-ins: the sanitizer
# and clang trees build at once, beside the suites, even where idle priority
# is refused, and are still building while the real-window tests run; each
# tree's log is shown whole, the suites' status comes back, and a stopped run
# leaves no build behind.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/tree/tests/e2e" "$tmp/bin"
cp "$src/scripts/test" "$src/scripts/timed" "$tmp/tree/scripts/"
# await MARK: true once $MARKS/MARK exists, false after about 10 s without it.
await='await() { local end=$((SECONDS + 10)); while ((SECONDS < end)); do [ -e "$MARKS/$1" ] && return 0; sleep 0.02; done; return 1; }'
cat >"$tmp/tree/scripts/test-asan" <<S
#!/bin/bash
$await
case "\$*" in *--build-only*)
  echo "side asan build"; echo \$\$ >"\$MARKS/side.pid"
  await fuzz.started && echo "asan built beside the fuzz tree"
  await e2e.ran && echo "asan still building during the real-window tests"
  echo "side asan build ends"; sleep "\${SIDE_SLEEP:-0}";;
esac
exit 0
S
cat >"$tmp/tree/scripts/fuzz" <<'S'
#!/bin/sh
case "$*" in *--build-only*)
  : >"$MARKS/fuzz.started"; echo "side fuzz build"; sleep 0.2; echo "side fuzz build ends"; exit "${SIDE_RC:-0}";;
esac
exit 0
S
cat >"$tmp/tree/scripts/with-xvfb" <<'S'
#!/bin/sh
sleep "${SUITE_SLEEP:-0}"; exit "${SUITE_RC:-0}"
S
printf '{ "scripts": { "test": "sh e2e.sh" } }\n' >"$tmp/tree/tests/e2e/package.json"
printf ': >"$MARKS/e2e.ran"; echo "real-window tests ran"; exit "${E2E_RC:-0}"\n' >"$tmp/tree/tests/e2e/e2e.sh"
# A container that refuses SCHED_IDLE.
printf '#!/bin/sh\necho "chrt: failed to set policy: Operation not permitted" >&2\nexit 1\n' >"$tmp/bin/chrt"
chmod +x "$tmp/tree/scripts/"* "$tmp/bin/chrt"
export MARKS=$tmp
run() { rm -f "$tmp/fuzz.started" "$tmp/e2e.ran"; (cd "$tmp/tree" && PATH="$tmp/bin:$PATH" "$@" scripts/test >"$tmp/out" 2>&1); }
fail() { echo "FAIL: $1"; cat "$tmp/out"; exit 1; }
# whole NAME OTHER: the side log of NAME is one block, no line of OTHER inside.
whole() { awk -v n="$1" -v o="$2" '$0 == "side " n " build" { s = 1 } s && $0 == "side " o " build" { mixed = 1 }
  $0 == "side " n " build ends" { e = s; s = 0 } END { exit !(e && !mixed) }' "$tmp/out"; }

rc=0; run env || rc=$?
((rc == 0)) || fail "exit $rc with every phase passing"
grep -q '^side asan build$' "$tmp/out" || fail "no sanitizer build beside the suites where chrt --idle is refused"
grep -q '^side fuzz build$' "$tmp/out" || fail "no clang build beside the suites"
grep -q '^asan built beside the fuzz tree$' "$tmp/out" || fail "the two side trees did not build at once"
grep -q '^asan still building during the real-window tests$' "$tmp/out" ||
  fail "the real-window tests waited for the side builds"
whole asan fuzz && whole fuzz asan || fail "a side tree's log is not shown whole"
grep -q '^== sanitizer and clang builds, beside the suites: .* wall' "$tmp/out" || fail "the side builds' time is not shown"

for failing in SUITE_RC=1 E2E_RC=1; do
  rc=0; run env "$failing" SIDE_RC=1 || rc=$?
  ((rc == 1)) || fail "exit $rc where $failing and a side build failed"
  grep -q '^side fuzz build$' "$tmp/out" || fail "the side log is not shown after $failing"
done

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
