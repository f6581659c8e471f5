# shellcheck shell=bash
# What the window tests share; sourced by them, not run.

# Runs the calling script again on an X server and a session bus of its own
# (WebKit needs one), unless it already runs there; the inner run does the work.
#   on_own_display "$0" "$@"
on_own_display() {
  [[ -n "${TESSARO_WINDOW_TEST_INNER:-}" ]] && return 0
  export TESSARO_WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$@"
}

# An empty home under SCRATCH for the program, so no run finds what an earlier
# one left, and the logging the tests read.
#   fresh_home SCRATCH
fresh_home() {
  export HOME=$1/home
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$1/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export TESSARO_LOG=debug
  # GTK and its libraries keep allocations for the life of the process, which
  # LeakSanitizer would report in a sanitized build; leaks are the unit tests' job.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# Ends the test as failed with its reason and every program log in $scratch.
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$scratch"/log "$scratch"/*.log; do
    [[ -f "$log" ]] || continue
    echo "--- $(basename "$log") ---" >&2
    cat "$log" >&2
  done
  exit 1
}
