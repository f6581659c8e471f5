#!/usr/bin/env bash
# One program per data folder, with the window: on a virtual display and a
# session bus of its own, a second start of the window hands over to the
# running one (which comes to the front) and ends with status 0; a
# `--serve` or an `--automation` start on the same folder is turned away with
# one line and status 1; once the window is killed with SIGKILL the next
# start gets the folder; and a window started while a `--serve` owns the
# folder is turned away too.
#
# usage: window_instance.sh BINARY
set -uo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi

source "$(dirname "$(realpath "$0")")/window_support.sh" || exit 1
on_own_display "$0" "$@"

binary=$(realpath "$1")
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fresh_home "$scratch"
export NO_AT_BRIDGE=1
folder=$XDG_DATA_HOME/TessaroDownloader
taken="Tessaro下载器 已在运行（数据目录 $folder 已被另一个实例占用）"

# Starts the program in the background with its output in NAME.log; the
# process id is left in $started.
start() {
  local name=$1
  shift
  : >"$scratch/$name.log"
  "$binary" "$@" >>"$scratch/$name.log" 2>&1 &
  started=$!
  pids+=("$started")
}

# Waits (a hang guard only) until LOG holds TEXT while PID lives.
await_line() {
  local pid=$1 log=$2 text=$3
  for ((i = 0; i < 300; i++)); do
    grep -qF -- "$text" "$scratch/$log.log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "$log ended before it logged \"$text\""
    sleep 0.1
  done
  fail "$log never logged \"$text\""
}

# Runs the program to its end (a hang guard of 60 s) and checks its status
# and, when given, its whole standard error.
expect_run() {
  local name=$1 status=$2 stderr=$3
  shift 3
  timeout 60 "$binary" "$@" >"$scratch/$name.out" 2>"$scratch/$name.log"
  local got=$?
  [[ $got -eq $status ]] || fail "$name: exit status $got (expected $status)"
  if [[ -n "$stderr" ]]; then
    # Only the program's own line: the debug log is off for these.
    [[ "$(cat "$scratch/$name.log")" == "$stderr" ]] ||
      fail "$name: stderr is not the one line \"$stderr\""
  fi
  [[ ! -s "$scratch/$name.out" ]] || fail "$name: wrote to stdout: $(cat "$scratch/$name.out")"
}

start first
first=$started
await_line "$first" first "page loaded"

# The second window hands over: status 0, no page of its own, and the first
# one hears of it.
TESSARO_LOG=off expect_run second 0 ""
grep -qF "page loaded" "$scratch/second.log" && fail "the second start showed a page of its own"
await_line "$first" first "activated by another start: presenting the window"
kill -0 "$first" 2>/dev/null || fail "the first window ended when the second started"

# A bridge and an automation start get no hand-over; the folder turns them away.
TESSARO_LOG=off expect_run serve 1 "$taken" --serve --port 0
TESSARO_LOG=off expect_run automation 1 "$taken" --automation
kill -0 "$first" 2>/dev/null || fail "the first window ended during the refused starts"

# Killed without a chance to clean up, the first frees the folder and the bus
# name; the next start owns both and ends cleanly.
kill -KILL "$first"
wait "$first" 2>/dev/null
start third
third=$started
await_line "$third" third "page loaded"
kill -TERM "$third"
wait "$third"
status=$?
[[ $status -eq 0 ]] || fail "third window: exit status $status after SIGTERM"

# With a bridge owning the folder, a window is the bus's first but still may
# not have the folder.
start bridge --serve --port 0
bridge=$started
await_line "$bridge" bridge "Tessaro下载器: http://127.0.0.1:"
TESSARO_LOG=off expect_run window_after_bridge 1 "$taken"
kill -TERM "$bridge"
wait "$bridge"
status=$?
[[ $status -eq 0 ]] || fail "bridge: exit status $status after SIGTERM"

echo "ok: one program per data folder, the second window handed over"
