#!/usr/bin/env bash
# check-co-await names exactly the planted lines of planted/src/planted.cpp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$1
fixture=$here/planted/src/planted.cpp
want=$(grep -n '// planted$' "$fixture" | cut -d: -f1 | sort -n | tr '\n' ' ')
set +e
out=$("$check" "$here/planted")
rc=$?
set -e
got=$(grep -oP '^src/planted\.cpp:\K[0-9]+' <<<"$out" | sort -n | tr '\n' ' ')
if [[ $rc -ne 1 || "$got" != "$want" ]]; then
  echo "expected exit 1 naming lines: $want"
  echo "got exit $rc naming lines:     $got"
  echo "$out"
  exit 1
fi
echo "named the planted lines: $got"
