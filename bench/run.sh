#!/usr/bin/env bash
# Runs every benchmark against a build that already holds them and prints one
# summary table. Builds nothing itself:
#   cmake --preset release -B build/bench && ninja -C build/bench \
#     tessaro state_bench roundtrip_bench bare_window ipc_bench_app \
#     adapter_bench probe_driver download_driver fake_ytdlp
#
# usage: run.sh BUILD_DIR [RUNS]   (RUNS: start-up runs of each program, default 5)
# Figures are reported, never checked; other work on the machine shows up as
# spread, which the last column gives.
set -uo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
runs=${2:-5}
export BENCH_SUMMARY
BENCH_SUMMARY=$(mktemp)
trap 'rm -f "$BENCH_SUMMARY" "$BENCH_SUMMARY.csv"' EXIT
source "$here/common.sh"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== start-up and memory: application against a bare window"
bash "$here/window_startup.sh" "$build" "$runs" || echo "(start-up benchmark failed)"

echo
echo "== page bundle: the embedded scripts and stylesheets"
bash "$here/page_bundle.sh" --measure-only "$build" || echo "(page bundle measure failed)"

echo
echo "== state: history of 500 entries"
if "$build/bench/state_bench" --benchmark_repetitions=5 --benchmark_out="$BENCH_SUMMARY.csv" \
  --benchmark_out_format=csv 2>&1; then
  # Wall time is what the caller waits; processor time shows how much of it
  # was work rather than waiting for a core on a busy machine.
  for name in push_history encode_and_dump atomic_write; do
    mapfile -t wall < <(awk -F, -v n="\"BM_$name\"" '$1 == n {print $3}' "$BENCH_SUMMARY.csv")
    mapfile -t cpu < <(awk -F, -v n="\"BM_$name\"" '$1 == n {print $4}' "$BENCH_SUMMARY.csv")
    summary_row "$name, 500 entries (µs)" "$(printf %.0f "$(median "${wall[@]}")")" - - \
      "5 reps $(range "${wall[@]}"); processor time $(printf %.0f "$(median "${cpu[@]}")")"
  done
else
  echo "(state benchmark failed)"
fi

echo
echo "== command round trip: HTTP bridge and window ipc"
bash "$here/roundtrip.sh" "$build" || echo "(round-trip benchmark failed)"

echo
echo "== yt-dlp adapter and download pipeline"
bash "$here/run_adapter.sh" "$build" || echo "(adapter benchmarks failed)"

echo
echo "== live progress on the page: Chromium in browser mode, then the native window"
node --experimental-websocket --no-warnings "$here/stream_frames.mjs" "$build" || echo "(page frame benchmark failed)"
bash "$here/native_events.sh" "$build" || echo "(native event benchmark failed)"

echo
echo "== summary ($(nproc) cores; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg))"
{
  printf 'measure\tvalue\tbaseline\tratio\tspread\n'
  cat "$BENCH_SUMMARY"
} | column -t -s $'\t'
