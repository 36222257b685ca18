#!/bin/bash
# The headless shell writes its log only to stderr, not to --log-file: this keeps a copy in the
# file the harness reads (CORVANE_BROWSER_LOG) and leaves stderr to Playwright.
exec /usr/lib/chromium/chromium-headless-shell --enable-logging=stderr "$@" 2> >(tee -a "$CORVANE_BROWSER_LOG" >&2)
