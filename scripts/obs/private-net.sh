#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so a
# real OBS started inside can reach nothing but this machine. Where no
# namespace can be made (not root), the command runs as it is: start-obs.sh
# still points OBS's only outside request at a dead loopback proxy.
set -euo pipefail
if [ "${CORVANE_PRIVATE_NET:-}" != 1 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env CORVANE_PRIVATE_NET=1 bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
exec "$@"
