#!/usr/bin/env bash
# scripts/bench builds the benchmark programs itself (they are out of the default
# build), so a benchmark that no longer compiles first shows there: the
# compiler's message must reach the terminal, not only "building failed".
set -uo pipefail
bench=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$dir/src"
cat >"$dir/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(bench_build_probe NONE)
add_custom_target(benchmarks COMMAND sh -c "echo 'probe_bench.cpp:7:3: error: no member named step'; exit 1")
CMAKE
cmake -S "$dir/src" -B "$dir/build" -G Ninja >/dev/null || fail "the probe project does not configure"
BUILD="$dir/build" "$bench" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" != 0 ] || fail "scripts/bench ended with 0 though the benchmarks did not build"
grep -q "probe_bench.cpp:7:3: error: no member named step" "$dir/out" "$dir/err" \
  || fail "the compiler's message is not shown; scripts/bench printed: $(cat "$dir/out" "$dir/err")"
echo "ok"
