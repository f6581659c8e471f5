#!/usr/bin/env bash
# Live progress in the native window: main-thread and web-process processor
# time, frame times and event lag with 16 downloads at 100 events a second
# each over 500 history rows (native_events.mjs says how each is taken). Runs
# on a virtual display with a session bus of its own.
#
# usage: native_events.sh BUILD_DIR   (a release build holding tessaro and
#        bench/fake_ytdlp; needs WebKitWebDriver, xvfb-run, dbus-run-session
#        and node)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
in_virtual_display "$0" "$@"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(realpath "$1")
for program in "$build/tessaro" "$build/bench/fake_ytdlp"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is not installed" >&2; exit 2; }
exec node "$here/native_events.mjs" "$build"
