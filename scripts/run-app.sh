#!/usr/bin/env bash
# Sets everything up, builds the release preset and starts Tessaro下载器
# (under a virtual display when there is no display). Extra arguments go to
# the program, e.g. `scripts/run-app.sh --serve` for browser mode.
set -euo pipefail
cd "$(dirname "$0")/.."
TESSARO_SKIP_FORMAT=1 scripts/setup.sh release
app=build/release/tessaro
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != --serve ]; then
  exec xvfb-run -a dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
