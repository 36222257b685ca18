#!/bin/sh
# What WebKitWebDriver starts in place of the app when a test needs to see how
# the app ends: runs $CORVANE_E2E_APP with the given arguments, its log in
# $CORVANE_E2E_EXIT.log, then writes "<exit status> <end time in ms>" to
# $CORVANE_E2E_EXIT (through a rename, so a reader never sees half of it).
"$CORVANE_E2E_APP" "$@" 2>>"$CORVANE_E2E_EXIT.log"
status=$?
ended=$(date +%s%3N)
echo "$status $ended" >"$CORVANE_E2E_EXIT.tmp"
mv "$CORVANE_E2E_EXIT.tmp" "$CORVANE_E2E_EXIT"
exit "$status"
