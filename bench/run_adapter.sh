#!/usr/bin/env bash
# Runs the benchmarks of the yt-dlp adapter and the download pipeline against
# a build that already holds them, and prints one summary (or adds its rows to
# run.sh's summary when run from there). Builds nothing itself:
#   cmake --preset release -B build/bench && ninja -C build/bench \
#     adapter_bench probe_driver download_driver fake_ytdlp
#
# usage: run_adapter.sh BUILD_DIR
# Needs yt-dlp, ffmpeg and python3; only 127.0.0.1 is contacted. Takes a few
# minutes, most of it the 200 real yt-dlp runs of the queue. Figures are
# reported, never checked; the goals are shown beside them.
set -uo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
source "$here/common.sh"
source "$here/media.sh"
own_summary=
if [[ -z ${BENCH_SUMMARY:-} ]]; then
  export BENCH_SUMMARY
  BENCH_SUMMARY=$(mktemp)
  own_summary=1
fi
results=$(mktemp)
trap 'rm -f "$results"; [[ -n $own_summary ]] && rm -f "$BENCH_SUMMARY"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== adapter: output lines and probe documents"
if "$build/bench/adapter_bench" --benchmark_repetitions=5 --benchmark_out="$results" \
  --benchmark_out_format=json 2>&1; then
  # One line per benchmark over its repetitions: name, then the median,
  # smallest and largest of lines per second (counted on processor time, so
  # per core), of bytes per second, and the median processor and wall times.
  stats() {
    python3 - "$results" <<'EOF'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b)
for name, rs in runs.items():
    def of(key):
        v = [r.get(key, 0) for r in rs]
        return f"{statistics.median(v):.6g} {min(v):.6g} {max(v):.6g}"
    print(name, of("items_per_second"), of("bytes_per_second"), of("cpu_time"), of("real_time"))
EOF
  }
  while read -r name items items_lo items_hi bps bps_lo bps_hi cpu _ _ real _ _; do
    case $name in
      BM_parse_progress_line)
        summary_row "parse_progress_line (lines/s/core)" "$(printf %.0f "$items")" - - \
          "5 reps $(range "$items_lo" "$items_hi")" ;;
      BM_parse_update_encode | BM_job_line)
        label=${name#BM_}
        [[ $label == job_line ]] && label="  same through the state (job)"
        [[ $label == parse_update_encode ]] && label="  + task update + event text"
        summary_row "$label (lines/s/core)" "$(printf %.0f "$items")" "goal 200000" \
          "$(quotient "$items" 200000)" "5 reps $(range "$items_lo" "$items_hi")" ;;
      BM_parse_probe_json)
        summary_row "parse_probe_json, 5 MB (ms)" "$(printf %.1f "$cpu")" - - \
          "processor time; $(quotient "$bps" 1e6 0) MB/s ($(quotient "$bps_lo" 1e6 0)–$(quotient "$bps_hi" 1e6 0)); wall $(printf %.1f "$real") ms" ;;
    esac
  done < <(stats)
else
  echo "(adapter benchmark failed)"
fi

echo
echo "== probe_url against bare yt-dlp -J"
bash "$here/probe_vs_bare.sh" "$build" 10 || echo "(probe benchmark failed)"

echo
echo "== one download's output lines through the job"
bash "$here/pipeline_bench.sh" "$build" 3 || echo "(pipeline benchmark failed)"

echo
echo "== a large download: application against bare yt-dlp"
bash "$here/large_download.sh" "$build" 3 1024 || echo "(large-download benchmark failed)"

echo
echo "== 200 queued downloads, 16 at a time"
bash "$here/queue_bench.sh" "$build" 200 || echo "(queue benchmark failed)"

if [[ -n $own_summary ]]; then
  echo
  echo "== summary ($(nproc) cores; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg))"
  {
    printf 'measure\tvalue\tbaseline\tratio\tspread\n'
    cat "$BENCH_SUMMARY"
  } | column -t -s $'\t'
fi
