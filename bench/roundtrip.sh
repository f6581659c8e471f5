#!/usr/bin/env bash
# One command round trip (get_settings), side by side:
#   http      the loopback HTTP bridge on a kept-alive connection (roundtrip_bench)
#   ipc       the window's ipc scheme (ipc_bench_app, whose page times 5 rounds
#             of 1000 sequential calls)
#   ipc floor the same calls in a bare WebKitGTK window whose scheme handler
#             answers "{}" at once (bare_window --calls): what WebKit's scheme
#             path costs before any of the application's code runs
#
# usage: roundtrip.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
in_virtual_display "$0" "$@"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(realpath "$1")
for program in "$build/bench/"{roundtrip_bench,ipc_bench_app,bare_window}; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# HTTP: five repetitions; Google Benchmark reports their median and spread.
"$build/bench/roundtrip_bench" --benchmark_repetitions=5 --benchmark_out="$scratch/http.csv" \
  --benchmark_out_format=csv 2>&1 || exit 1
mapfile -t http_times < <(awk -F, '$1 ~ /real_time"$/ {print $3}' "$scratch/http.csv")
http_median=$(median "${http_times[@]}")

# ipc: each page reports the mean of each round, the application's as the
# name of its last call, the bare window's on its console.
# usage: ipc_means SCRATCH LOG TEXT PROGRAM [ARGS...]; prints the means, one a
# line. The program runs with its home under SCRATCH; LOG is the file there
# that receives TEXT.
ipc_means() {
  local scratch=$1 log=$2 text=$3 reported
  shift 3
  start_fresh "$scratch" "$@"
  if ! wait_for_line "$scratch/$log" "$text" "$pid" 300; then
    echo "$(basename "$1") gave no figures; its log:" >&2
    cat "$scratch/log" >&2
    stop_tree "$pid"
    return 1
  fi
  stop_tree "$pid"
  reported=$(grep -m1 -o -- "$text.*" "$scratch/$log")
  [[ $reported == "$text"mean_us_* ]] || { echo "the ipc page failed: $reported" >&2; return 1; }
  tr _ '\n' <<<"${reported#"$text"mean_us_}"
}
mapfile -t ipc_times < <(ipc_means "$scratch/app" app.log "command bench_ipc_" \
  "$build/bench/ipc_bench_app" "$scratch/app/app.log")
mapfile -t floor_times < <(ipc_means "$scratch/bare" log "bench_ipc_" \
  "$build/bench/bare_window" --calls)
((${#ipc_times[@]} && ${#floor_times[@]})) || exit 1
ipc_median=$(median "${ipc_times[@]}")
floor_median=$(median "${floor_times[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
printf '%-30s %10s %10s %10s %10s %12s\n' "get_settings round trip, µs" http ipc "ipc floor" \
  ipc/http "ipc/floor"
printf '%-30s %10.1f %10.1f %10.1f %10s %12s\n' median "$http_median" "$ipc_median" "$floor_median" \
  "$(ratio "$ipc_median" "$http_median")" "$(ratio "$ipc_median" "$floor_median")"
echo "spread: http $(range "${http_times[@]}") over 5 repetitions;" \
  "ipc $(range "${ipc_times[@]}"), floor $(range "${floor_times[@]}") over 5 rounds of 1000"

summary_row "get_settings round trip (µs)" "ipc $ipc_median" "http $(printf %.1f "$http_median")" \
  "$(ratio "$ipc_median" "$http_median")" \
  "http: kept-alive, 5 reps $(range "${http_times[@]}"); ipc: 5×1000 calls $(range "${ipc_times[@]}")"
summary_row "ipc round trip, app vs bare WebKit (µs)" "ipc $ipc_median" "floor $floor_median" \
  "$(ratio "$ipc_median" "$floor_median")" "5×1000 calls each; floor $(range "${floor_times[@]}")"
