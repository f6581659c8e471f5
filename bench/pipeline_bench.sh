#!/usr/bin/env bash
# How many output lines per second one download's job takes in: fake_ytdlp
# prints LINES progress lines as fast as the pipe takes them, through the real
# job (start_download with the stand-in as yt-dlp, download_driver) to an event
# sink that serialises and counts each event. Also shows what the same lines
# cost when nothing reads them but `cat`, the floor of the pipe itself.
#
#   lines/s         lines over the wall time from start_download to the last event
#   app µs/line     the driver's own processor time (all its threads) per line
#   lines/s/core    lines over that processor time
#
# usage: pipeline_bench.sh BUILD_DIR [RUNS] [LINES]   (defaults 3 and 1000000)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS] [LINES]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-3}
export TESSARO_FAKE_LINES=${3:-1000000}
driver=$build/bench/download_driver
fake=$build/bench/fake_ytdlp
for program in "$driver" "$fake"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME"

floor=$(wall_of sh -c '"$1" | cat' sh "$fake")
rates=() per_line=() per_core=()
for ((i = 0; i < runs; i++)); do
  report=$("$driver" --ytdlp "$fake" --out "$HOME/out" http://127.0.0.1:9/fake.mp4) || {
    echo "the download did not complete:" >&2
    echo "$report" >&2
    exit 1
  }
  get() { awk -v k="$1" '$1 == k {print $2}' <<<"$report"; }
  lines=$(get lines)
  rates+=("$(quotient "$lines" "$(get wall_s)" 0)")
  per_line+=("$(awk -v c="$(get app_cpu_s)" -v n="$lines" 'BEGIN {printf "%.3f", c * 1e6 / n}')")
  per_core+=("$(quotient "$lines" "$(get app_cpu_s)" 0)")
  echo "run $((i + 1)): $lines lines in $(get wall_s) s; app $(get app_cpu_s) s," \
    "fake_ytdlp $(get child_cpu_s) s of processor time; $(get event_bytes) bytes of events"
done

rate=$(median "${rates[@]}")
echo
printf '%-30s %12s\n' "lines per second (wall)" "$rate"
printf '%-30s %12s\n' "lines per second per core" "$(median "${per_core[@]}")"
printf '%-30s %12s\n' "app processor µs per line" "$(median "${per_line[@]}")"
echo "spread over $runs runs: lines/s $(range "${rates[@]}"), µs/line $(range "${per_line[@]}");" \
  "fake_ytdlp into cat alone: $(quotient "$TESSARO_FAKE_LINES" "$floor" 0) lines/s"

summary_row "pipeline lines/s, $TESSARO_FAKE_LINES lines" "$rate" - - \
  "$runs runs $(range "${rates[@]}"); per core $(median "${per_core[@]}"); app $(median "${per_line[@]}") µs/line; pipe floor $(quotient "$TESSARO_FAKE_LINES" "$floor" 0)/s"
