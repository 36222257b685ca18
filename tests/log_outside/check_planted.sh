#!/usr/bin/env bash
# check-log-outside names exactly the planted lines of the planted sources.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$1
cd "$here/planted"
want=$(grep -rn '// planted$' src | cut -d: -f1,2 | sort | tr '\n' ' ')
set +e
out=$("$check" "$here/planted")
rc=$?
set -e
got=$(grep -oP '^src/[^:]+:[0-9]+' <<<"$out" | sort | tr '\n' ' ')
if [[ $rc -ne 1 || "$got" != "$want" ]]; then
  echo "expected exit 1 naming: $want"
  echo "got exit $rc naming:    $got"
  echo "$out"
  exit 1
fi
echo "named the planted lines: $got"
