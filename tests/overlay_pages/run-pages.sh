#!/bin/sh
# Runs the page tests with one Chromium per two cores (one to three): more
# starved the pages of a two-core machine until their waits ran out.
node=$1
shift
n=$(( $(nproc) / 2 ))
[ "$n" -lt 1 ] && n=1
[ "$n" -gt 3 ] && n=3
exec "$node" --test --test-concurrency="$n" "$@"
