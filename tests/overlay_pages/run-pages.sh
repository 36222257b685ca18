#!/bin/sh
# Runs the page tests with one Chromium per two cores (one to three): more
# starved the pages of a two-core machine until their waits ran out.
#   run-pages.sh NODE FILE...   runs them
#   run-pages.sh --chromiums    says how many Chromiums a run here takes
#                               (ctest's slots for the test)
n=$(( $(nproc) / 2 ))
[ "$n" -lt 1 ] && n=1
[ "$n" -gt 3 ] && n=3
[ "$1" = --chromiums ] && { echo "$n"; exit 0; }
node=$1
shift
exec "$node" --test --test-concurrency="$n" "$@"
