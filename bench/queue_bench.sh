#!/usr/bin/env bash
# Many downloads queued at once behind a limit of 16: COUNT copies of the
# small loopback clip.mp4, each into its own file, through the real job
# (download_driver) with the real yt-dlp. Reports whether every one completed
# and left exactly one history entry, the wall time, and the driver's peak
# resident memory (ru_maxrss) against the same driver doing one download.
#
# usage: queue_bench.sh BUILD_DIR [COUNT] [fake]   (COUNT default 200; "fake"
#        uses fake_ytdlp with 100 lines per download instead of yt-dlp)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [COUNT] [fake]" >&2
  exit 2
fi
build=$(realpath "$1")
count=${2:-200}
driver=$build/bench/download_driver
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 2; }
if [[ ${3:-} == fake ]]; then
  ytdlp=$build/bench/fake_ytdlp
  export TESSARO_FAKE_LINES=100
  tool="fake_ytdlp"
else
  ytdlp=$(command -v yt-dlp) || { echo "yt-dlp is not installed" >&2; exit 2; }
  tool="yt-dlp"
fi

scratch=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid"; rm -rf "$scratch"' EXIT
bash "$fixtures/make_media.sh" "$scratch/media" || exit 1
start_media_server "$scratch/media" || { echo "the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$server_port/clip.mp4
export HOME=$scratch/home

# Prints the driver's report; a fresh home each time, so the history and the
# files start empty.
queue() {
  rm -rf "$HOME"
  mkdir -p "$HOME"
  "$driver" --ytdlp "$ytdlp" --out "$HOME/Downloads" --count "$1" --concurrent 16 "$url"
}
get() { awk -v k="$1" '$1 == k {print $2}' <<<"$2"; }

single=$(queue 1) || { echo "a single download failed:" >&2; echo "$single" >&2; exit 1; }
many=$(queue "$count")
status=$?
files=$(find "$HOME/Downloads" -name 'clip-*.mp4' | wc -l)
echo "$many"
((status == 0)) || echo "NOT ALL DOWNLOADS COMPLETED (see first_error above)"

mib() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }
rss1=$(get peak_rss_kb "$single")
rssn=$(get peak_rss_kb "$many")
echo
printf '%-36s %s\n' "downloads ($tool, 16 at a time)" "$count"
printf '%-36s %s\n' "completed" "$(get completed "$many")"
printf '%-36s %s (one per download: %s)\n' "history entries" "$(get history_entries "$many")" \
  "$(get history_one_each "$many")"
printf '%-36s %s\n' "files on disk" "$files"
printf '%-36s %s\n' "wall, s" "$(get wall_s "$many")"
printf '%-36s %s MiB (one download: %s MiB)\n' "peak RSS of the backend" "$(mib "$rssn")" "$(mib "$rss1")"
printf '%-36s %s s of its own, %s s of the children\n' "processor time" \
  "$(get app_cpu_s "$many")" "$(get child_cpu_s "$many")"

summary_row "queue of $count ($tool), peak RSS (MiB)" "$(mib "$rssn")" "$(mib "$rss1")" \
  "$(quotient "$rssn" "$rss1")" \
  "baseline: one download; $(get completed "$many")/$count completed, $(get history_entries "$many") in history (one each: $(get history_one_each "$many")), $(get wall_s "$many") s"
exit "$status"
