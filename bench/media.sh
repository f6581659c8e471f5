# Helpers for the benchmarks that download from loopback media; sourced, not
# run, after common.sh.

fixtures=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures")

# Serves FOLDER on 127.0.0.1 with tests/fixtures/media_server.py, optionally
# throttled to BYTES per second. Sets `server_pid` and `server_port`; the
# caller stops it with `kill "$server_pid"`.
#   start_media_server FOLDER [BYTES]
start_media_server() {
  local log
  log=$(mktemp)
  python3 "$fixtures/media_server.py" "$1" ${2:+--throttle "$2"} >"$log" 2>&1 &
  server_pid=$!
  server_port=
  local i
  for ((i = 0; i < 100; i++)); do
    server_port=$(awk '/^PORT / {print $2}' "$log")
    [[ -n $server_port ]] && break
    sleep 0.1
  done
  rm -f "$log"
  [[ -n $server_port ]]
}

# A stand-in yt-dlp at PATH that writes its arguments, one a line, to FILE
# and exits: run by the application, it gives a bare run the very same
# command line.
#   write_argv_recorder PATH FILE
write_argv_recorder() {
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >%q\n' "$2" >"$1"
  chmod +x "$1"
}

# Seconds (with microseconds) that COMMAND took; its output goes to /dev/null.
#   wall_of COMMAND [ARGS...]
wall_of() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || return 1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", b - a}'
}

# A / B to two decimals (three with a third argument of 3).
quotient() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN {printf "%.*f", d, a / b}'; }
