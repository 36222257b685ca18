#!/usr/bin/env bash
# scripts/fuzz over stand-in fuzzers: the targets run at once, only those
# asked for, each verdict comes in the list's order, and a fault fails the run.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/tree/build-fuzz/bin" "$tmp/bin"
cp "$src/scripts/fuzz" "$tmp/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/cmake"
printf 'steady %s/corpus\ncrashy %s/corpus\nunasked %s/corpus\n' "$tmp" "$tmp" "$tmp" >"$tmp/tree/build-fuzz/fuzz_targets.txt"
# steady finds no fault only if crashy runs beside it (about 10 s at most).
cat >"$tmp/tree/build-fuzz/bin/fuzz_steady" <<'S'
#!/bin/bash
end=$((SECONDS + 10))
until [ -e "$MARKS/crashy.started" ]; do ((SECONDS < end)) || { echo "==1==ERROR: ran alone"; exit 1; }; sleep 0.02; done
echo "stat::number_of_executed_units: 7"
S
cat >"$tmp/tree/build-fuzz/bin/fuzz_crashy" <<'S'
#!/bin/sh
: >"$MARKS/crashy.started"
echo "==42==ERROR: AddressSanitizer: heap-buffer-overflow"; exit 1
S
printf '#!/bin/sh\n: >"$MARKS/unasked.ran"\n' >"$tmp/tree/build-fuzz/bin/fuzz_unasked"
chmod +x "$tmp/bin/cmake" "$tmp/tree/build-fuzz/bin/"*
export MARKS=$tmp
run() { (cd "$tmp/tree" && PATH="$tmp/bin:$PATH" JOBS=2 FUZZ_SECONDS=3 "$@" scripts/fuzz >"$tmp/out" 2>&1); }
fail() { echo "FAIL: $1"; cat "$tmp/out"; exit 1; }

rc=0; run env FUZZ_TARGETS="crashy steady" || rc=$?
((rc == 1)) || fail "exit $rc where a target found a fault"
want="fuzz steady: 3 s, 7 inputs, no fault
fuzz crashy: FAULT (log build-fuzz/fuzz-work/crashy.log, inputs in build-fuzz/fuzz-crashes/crashy/)
==42==ERROR: AddressSanitizer: heap-buffer-overflow"
[ "$(cat "$tmp/out")" = "$want" ] || fail "not each verdict in the list's order, or the targets did not run at once"
[ -e "$tmp/unasked.ran" ] && fail "a target not asked for ran"

rc=0; run env FUZZ_TARGETS=steady || rc=$?
((rc == 0)) || fail "exit $rc where no target found a fault"
[ "$(cat "$tmp/out")" = "fuzz steady: 3 s, 7 inputs, no fault" ] || fail "the verdict of a sound run"
echo ok
