#!/usr/bin/env bash
# End-to-end check of the native window: starts the program on a virtual X
# display with a throw-away home, waits until the page inside the window has
# made its first command call, keeps a screenshot, then asks the program to
# stop with SIGTERM and checks that it exits cleanly and leaves no process
# behind.
#
# usage: window.sh BINARY SCREENSHOT.png [LOG_LINE [FAILURE_LINE]]
#   LOG_LINE      the debug-log text that shows the page is working
#                 (default: "command get_settings", the real page's first call)
#   FAILURE_LINE  text that, when logged, fails the test at once
set -uo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 BINARY SCREENSHOT.png [LOG_LINE [FAILURE_LINE]]" >&2
  exit 2
fi

source "$(dirname "$(realpath "$0")")/window_support.sh" || exit 1
on_own_display "$0" "$@"

binary=$(realpath "$1")
screenshot=$2
expected=${3:-command get_settings}
failure=${4:-}

scratch=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fresh_home "$scratch"

# Created here: the background start below opens it only some time later.
: >"$scratch/log"
"$binary" >>"$scratch/log" 2>&1 &
pid=$!

# Every live process below `root`, by walking the parent links.
descendants() {
  local root=$1 child
  for child in $(pgrep -P "$root"); do
    echo "$child"
    descendants "$child"
  done
}

# A hang guard only: the page is normally up within a few seconds.
for ((i = 0; i < 300; i++)); do
  grep -qF -- "$expected" "$scratch/log" && break
  [[ -n "$failure" ]] && grep -qF -- "$failure" "$scratch/log" && fail "the page reported a failure"
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the page called \"$expected\""
  sleep 0.1
done
grep -qF -- "$expected" "$scratch/log" || fail "the page never called \"$expected\""
# The line can be followed by the page's last one on the same drawing pass;
# give the window a moment to paint what the page shows before the picture.
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended after the page's call"

# The window as the X server sees it: found by its class, then its title,
# inner size, minimum size and icon.
window=
for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
  if [[ "$(xwininfo -id "$id" | awk '/Map State/ {print $3}')" == IsViewable ]] &&
    xprop -id "$id" WM_CLASS | grep -qF '= "com.tessaro.downloader", "com.tessaro.downloader"'; then
    window=$id
  fi
done
[[ -n "$window" ]] || fail "no visible window of class com.tessaro.downloader"
properties=$(xprop -id "$window" _NET_WM_NAME WM_NORMAL_HINTS; xwininfo -id "$window")
expect_property() {
  grep -qF -- "$1" <<<"$properties" || fail "window property missing: $1"$'\n'"$properties"
}
expect_property '_NET_WM_NAME(UTF8_STRING) = "Tessaro下载器"'
expect_property 'program specified minimum size: 980 by 620'
expect_property 'Width: 1180'
expect_property 'Height: 760'
# Only the head of the icon dump matters; xprop ends on a broken pipe there,
# which is why the result is taken apart from the status.
icon=$(xprop -id "$window" _NET_WM_ICON | head -c 200)
grep -qF 'Icon (128 x 128)' <<<"$icon" || fail "the window has no 128 px icon"

# The answer to a call can leave before the page has painted what it got
# (React renders, then the column fades in); a picture of the bare
# background has only a handful of colours, a page with text has many.
mkdir -p "$(dirname "$screenshot")"
colours=0
for ((i = 0; i < 60; i++)); do
  import -window root "$screenshot" || fail "no screenshot"
  colours=$(identify -format %k "$screenshot")
  ((colours > 16)) && break
  sleep 0.25
done
((colours > 16)) || fail "the window still shows a blank page ($colours colours in $screenshot)"

children=$(descendants "$pid")
echo "helper processes: $(echo $children)"
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM (expected 0)"

# The helpers learn of the end through their closed sockets; wait for them
# (a hang guard as above), counting a zombie as gone.
alive() {
  local p state
  for p in $children; do
    state=$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) || continue
    [[ "$state" != Z ]] && echo "$p"
  done
}
for ((i = 0; i < 100; i++)); do
  [[ -z "$(alive)" ]] && break
  sleep 0.1
done
left=$(alive)
if [[ -n "$left" ]]; then
  report=$(ps -o pid=,comm= -p "${left//$'\n'/,}")
  kill -KILL $left 2>/dev/null
  fail "processes left behind: $report"
fi

echo "ok: the page called \"$expected\"; screenshot in $screenshot"
