#!/bin/bash
# The headless shell writes its log only to stderr, not to --log-file: this keeps a copy in the
# file the harness reads (CORVANE_BROWSER_LOG) and leaves stderr to Playwright. The harness
# names the shell (CORVANE_HEADLESS_SHELL).
exec "$CORVANE_HEADLESS_SHELL" --enable-logging=stderr "$@" 2> >(tee -a "$CORVANE_BROWSER_LOG" >&2)
