#!/usr/bin/env bash
# Runs every benchmark against a build that already holds them and prints one
# summary table. Builds nothing itself:
#   cmake --preset release -B build/bench && ninja -C build/bench \
#     tessaro state_bench roundtrip_bench bare_window ipc_bench_app \
#     adapter_bench probe_driver download_driver fake_ytdlp batch_bench save_latency_bench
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
  # was work rather than waiting for a core on a busy machine. The flushed
  # figures are what the application pays; the unflushed ones beside them are
  # the baseline, so the ratio is what durability costs.
  state_median() {
    mapfile -t values < <(awk -F, -v n="\"BM_$1\"" -v col="$2" '$1 == n {print $col}' "$BENCH_SUMMARY.csv")
    ((${#values[@]})) && median "${values[@]}"
  }
  state_range() {
    mapfile -t values < <(awk -F, -v n="\"BM_$1\"" '$1 == n {print $3}' "$BENCH_SUMMARY.csv")
    range "${values[@]}"
  }
  for pair in "push_history, 500 entries:push_history/%s" "atomic_write, 500 entries:atomic_write/%s" \
    "save_queue, 8 unfinished:save_queue/%s/8" "save_queue, 100 unfinished:save_queue/%s/100"; do
    label=${pair%%:*}
    # shellcheck disable=SC2059  # the pattern is ours
    flushed_name=$(printf "${pair#*:}" flushed) unflushed_name=$(printf "${pair#*:}" unflushed)
    flushed=$(state_median "$flushed_name" 3)
    unflushed=$(state_median "$unflushed_name" 3)
    [[ -n $flushed && -n $unflushed ]] || continue
    summary_row "$label, flushed against unflushed (µs)" "$(printf %.0f "$flushed")" \
      "$(printf %.0f "$unflushed")" "$(awk -v a="$flushed" -v b="$unflushed" 'BEGIN {printf "%.2f", a / b}')" \
      "5 reps $(state_range "$flushed_name"); processor time $(printf %.0f "$(state_median "$flushed_name" 4)")"
  done
  encode=$(state_median encode_and_dump 3)
  [[ -n $encode ]] && summary_row "encode_and_dump, 500 entries (µs)" "$(printf %.0f "$encode")" - - \
    "5 reps $(state_range encode_and_dump); processor time $(printf %.0f "$(state_median encode_and_dump 4)")"
else
  echo "(state benchmark failed)"
fi

echo
echo "== 1,000 downloads added: one start_downloads against 1,000 start_download calls"
# Its own temporary folder on the build's disk: on a tmpfs the bytes that
# reach the block layer would read zero.
TMPDIR="$build" "$build/bench/batch_bench" 1000 || echo "(batch benchmark failed)"

echo
echo "== list_tasks while settings are saved on a drive slowed by 20 ms a write"
if latency=$("$build/bench/save_latency_bench" 50 20 2>&1); then
  echo "$latency"
  # The wait with the write on the UI thread (as before the disk strand)
  # against the wait with it on the strand.
  for column in 3 6; do
    on_ui=$(awk -v c="$column" '$1 == "on_ui" {print $c}' <<<"$latency")
    strand=$(awk -v c="$column" '$1 == "strand" {print $c}' <<<"$latency")
    name=$([[ $column == 3 ]] && echo median || echo p95)
    summary_row "list_tasks during a save, $name, UI thread against disk strand (ms)" "$on_ui" \
      "$strand" "$(awk -v a="$on_ui" -v b="$strand" 'BEGIN {printf "%.0f", a / b}')" "50 saves"
  done
else
  echo "(save latency benchmark failed)"
fi

echo
echo "== command round trip: HTTP bridge and window ipc"
bash "$here/roundtrip.sh" "$build" || echo "(round-trip benchmark failed)"

echo
echo "== yt-dlp adapter and download pipeline"
bash "$here/run_adapter.sh" "$build" || echo "(adapter benchmarks failed)"

echo
echo "== probe of a 1,000-entry list against bare yt-dlp --flat-playlist -J"
bash "$here/playlist_probe.sh" "$build" 5 || echo "(list probe benchmark failed)"

echo
echo "== live progress on the page: Chromium in browser mode, then the native window"
node --experimental-websocket --no-warnings "$here/stream_frames.mjs" "$build" || echo "(page frame benchmark failed)"
bash "$here/native_events.sh" "$build" || echo "(native event benchmark failed)"

echo
echo "== a list of 1,000 on the page: its card, then 1,000 waiting rows"
node --experimental-websocket --no-warnings "$here/list_page.mjs" "$build" || echo "(list page benchmark failed)"

echo
echo "== summary ($(nproc) cores; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg))"
{
  printf 'measure\tvalue\tbaseline\tratio\tspread\n'
  cat "$BENCH_SUMMARY"
} | column -t -s $'\t'
