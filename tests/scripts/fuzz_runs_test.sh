#!/usr/bin/env bash
# scripts/fuzz over stand-in fuzzers: the targets run at once, only those
# asked for, each verdict comes in the list's order, and a fault fails the run.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
# A fuzzer left running by a failed case is ended here, by the pid it wrote.
trap 'for p in "$tmp"/*.pid; do [ -e "$p" ] && { kill "$(cat "$p")" 2>/dev/null || :; }; done; rm -rf "$tmp"' EXIT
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
# long1 and long2 run until something ends them.
for n in long1 long2; do
  printf '#!/bin/sh\necho $$ >"$MARKS/%s.pid"\nexec sleep 600\n' "$n" >"$tmp/tree/build-fuzz/bin/fuzz_$n"
  echo "$n $tmp/corpus" >>"$tmp/tree/build-fuzz/fuzz_targets.txt"
done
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
# An odd JOBS is refused at once, not spun on (the guard only bounds a hang).
for j in 0 -1 two; do
  rc=0; run timeout 60 env JOBS="$j" FUZZ_TARGETS=steady || rc=$?
  ((rc == 2)) || fail "exit $rc where JOBS=$j"
done

# A stopped run ends the fuzzers it started, not only its own subshells.
# alive NAME: NAME's process is running; a killed one not yet reaped is not.
alive() { local p; p=$(cat "$tmp/$1.pid" 2>/dev/null) && [ -n "$p" ] && [ -r "/proc/$p/status" ] &&
  ! grep -q '^State:[[:space:]]*Z' "/proc/$p/status" 2>/dev/null; }
for sig in TERM INT; do
  rm -f "$tmp"/long*.pid
  (cd "$tmp/tree" && PATH="$tmp/bin:$PATH" JOBS=2 FUZZ_TARGETS="long1 long2" exec scripts/fuzz >"$tmp/out" 2>&1) &
  fz=$!
  end=$((SECONDS + 30))
  until alive long1 && alive long2; do ((SECONDS < end)) || fail "the long targets did not start"; sleep 0.05; done
  kill -"$sig" "$fz"
  wait "$fz" || :
  end=$((SECONDS + 30))
  while alive long1 || alive long2; do ((SECONDS < end)) || fail "a fuzzer outlived scripts/fuzz stopped by SIG$sig"; sleep 0.05; done
done
echo ok
