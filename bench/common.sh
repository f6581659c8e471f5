# shellcheck shell=bash
# Helpers for the benchmark scripts that start a window; sourced, not run.

# The page benchmarks run on the Node.js scripts/setup.sh chose: the machine's
# own when it is new enough, else the one it fetched into .tools/node.
# shellcheck source=scripts/node.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/node.sh"
use_page_node || echo "no Node.js the page's tools accept; run scripts/setup.sh first" >&2

# Runs the calling script again on a virtual X display with a session bus of
# its own (WebKit needs one), unless it already runs there. What the display
# and the bus say goes to a side file, shown only when the script fails, so
# the figures are not interleaved with their chatter.
#   in_virtual_display "$0" "$@"
in_virtual_display() {
  if [[ -n "${TESSARO_BENCH_DISPLAY:-}" ]]; then
    exec 1>&3 2>&4 3>&- 4>&-
    return 0
  fi
  export TESSARO_BENCH_DISPLAY=1
  local chatter status
  chatter=$(mktemp)
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$@" \
    3>&1 4>&2 >/dev/null 2>"$chatter"
  status=$?
  ((status == 0)) || cat "$chatter" >&2
  rm -f "$chatter"
  exit "$status"
}

# Starts a program in the background with a fresh home under SCRATCH, so no run
# finds caches an earlier one left. Sets `pid`, and `started` to the time of
# the start in nanoseconds since the epoch; output goes to SCRATCH/log.
#   start_fresh SCRATCH PROGRAM [ARGS...]
# shellcheck disable=SC2034  # pid and started are for the caller
start_fresh() {
  local scratch=$1
  shift
  mkdir -p "$scratch/home" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  : >"$scratch/log"
  started=$(date +%s%N)
  HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share \
    XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache \
    XDG_RUNTIME_DIR=$scratch/runtime "$@" >>"$scratch/log" 2>&1 &
  pid=$!
}

# Waits until FILE holds TEXT; fails when PID ends first or after SECONDS.
#   wait_for_line FILE TEXT PID SECONDS
wait_for_line() {
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    grep -qsF -- "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The time stamp "[YYYY-mm-dd HH:MM:SS.mmm]" that opens the first line of FILE
# holding TEXT, in nanoseconds since the epoch.
#   stamp_ns FILE TEXT
stamp_ns() {
  local line
  line=$(grep -m1 -F -- "$2" "$1")
  line=${line#[}
  date -d "${line%%]*}" +%s%N
}

# The milliseconds since the epoch that follow TEXT on the first line of FILE
# holding it (a page's console line, which carries its own time), in
# nanoseconds since the epoch. Only digits are taken from the line.
#   console_stamp_ns FILE TEXT
console_stamp_ns() {
  local line
  line=$(grep -m1 -F -- "$2" "$1")
  line=${line#*"$2"}
  [[ $line =~ ^([0-9]+) ]] || return 1
  echo "${BASH_REMATCH[1]}000000"
}

# Every live process below PID, by walking the parent links.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# Proportional set size of PID and all its descendants, in kB: shared pages
# are split between the processes that map them, so the sum is what the
# program as a whole costs the machine.
tree_pss_kb() {
  local p total=0 pss
  for p in "$1" $(descendants "$1"); do
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${pss:-0}))
  done
  echo "$total"
}

# Asks PID to stop with SIGTERM, waits for it and for the helpers it started
# (which notice through their closed sockets), and kills what is still there
# after ten seconds, so the next run starts on a quiet machine.
stop_tree() {
  local children p i left
  children=$(descendants "$1")
  kill -TERM "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    left=
    for p in $children; do
      [[ -e /proc/$p && "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" != Z ]] && left+=" $p"
    done
    [[ -z "$left" ]] && return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086  # one word per process
  kill -KILL $left 2>/dev/null
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}

# "min–max" of the numbers given, to four digits.
range() {
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.4g–%.4g", lo, hi}'
}

# Appends one row to the summary run.sh prints, when it asked for one.
#   summary_row MEASURE VALUE BASELINE RATIO NOTE
summary_row() {
  [[ -n "${BENCH_SUMMARY:-}" ]] || return 0
  local IFS=$'\t'
  echo "$*" >>"$BENCH_SUMMARY"
}

# The application looks for new tool releases a few seconds after it starts;
# benchmarks reach only loopback, so the check is pointed at a port that
# refuses at once.
export TESSARO_YTDLP_RELEASE_URL=${TESSARO_YTDLP_RELEASE_URL:-https://127.0.0.1:9/releases/latest/download}
export TESSARO_DENO_RELEASE_URL=${TESSARO_DENO_RELEASE_URL:-https://127.0.0.1:9/releases/latest/download}
