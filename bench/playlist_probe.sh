#!/usr/bin/env bash
# The probe of a list of 1,000 entries (probe_driver --playlist: spawn,
# capture, parse the flat listing into entries) set against a bare
# `yt-dlp --flat-playlist -J` with the very same arguments, warm (as a
# running application probes) and as a whole cold process. The list is a
# loopback page with 1,000 <video> tags, which yt-dlp's generic reader lists
# from one fetch of the page. They alternate, app then bare, so that a
# change in the machine's load falls on all alike. Each figure includes
# yt-dlp's start-up.
#
# usage: playlist_probe.sh BUILD_DIR [RUNS]   (RUNS: pairs measured, default 5,
#                                              after one unmeasured pair)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-5}
entries=1000
driver=$build/bench/probe_driver
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 2; }
ytdlp=$(command -v yt-dlp) || { echo "yt-dlp is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid"; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/media"
# The entries' addresses are never fetched by a flat listing, so the page
# alone is served.
{
  printf '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>千个视频</title></head>\n<body>\n'
  for ((i = 0; i < entries; i++)); do printf '<video src="clip.mp4?n=%d"></video>\n' "$i"; done
  printf '</body></html>\n'
} >"$scratch/media/list.html"
start_media_server "$scratch/media" || { echo "the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$server_port/list.html
# Both sides share one home, so yt-dlp finds the same (empty) configuration
# and cache either way.
export HOME=$scratch/home
mkdir -p "$HOME"

# The application's exact command line, recorded by a stand-in; the probe
# itself fails on the stand-in's output, which is expected.
write_argv_recorder "$scratch/recorder" "$scratch/argv"
"$driver" "$scratch/recorder" "$url" --playlist >/dev/null 2>&1
mapfile -t args <"$scratch/argv"
[[ ${#args[@]} -gt 0 && ${args[-1]} == "$url" ]] || { echo "no probe arguments recorded" >&2; exit 1; }
echo "bare command: yt-dlp ${args[*]}"
# The application's answer must hold the whole list, or the figure means nothing.
listed=$("$driver" "$ytdlp" "$url" --playlist | awk '/ entries$/ {print $1}')
[[ $listed == "$entries" ]] || { echo "the probe listed ${listed:-no} entries, not $entries" >&2; exit 1; }

# The warm figure is the probe as a running application makes it: the
# driver has asked for the JavaScript runtime and yt-dlp's version (which the
# application asks once and keeps) before its clock starts, and times the
# probe itself: spawn, yt-dlp's whole run, capture and parse. The cold figure
# is the driver's whole process, those questions included.
warm_probe() {
  "$driver" "$ytdlp" "$url" --playlist --warm | awk '/^probe / {print $2}'
}
app_times=() cold_times=() bare_times=()
for ((i = 0; i <= runs; i++)); do
  a=$(warm_probe) && [[ -n $a ]] || { echo "the probe failed" >&2; exit 1; }
  c=$(wall_of "$driver" "$ytdlp" "$url" --playlist) || { echo "the probe failed" >&2; exit 1; }
  b=$(wall_of "$ytdlp" "${args[@]}") || { echo "bare yt-dlp failed" >&2; exit 1; }
  ((i == 0)) && continue  # warms the page cache for Python and yt-dlp's modules
  app_times+=("$a")
  cold_times+=("$c")
  bare_times+=("$b")
done

app=$(median "${app_times[@]}")
cold=$(median "${cold_times[@]}")
bare=$(median "${bare_times[@]}")
ratio=$(quotient "$app" "$bare" 3)
cold_ratio=$(quotient "$cold" "$bare" 3)
echo
printf '%-32s %10s %10s %10s\n' "probe of $entries entries, s" app bare app/bare
printf '%-32s %10.3f %10.3f %10s\n' "warm, median of $runs" "$app" "$bare" "$ratio"
printf '%-32s %10.3f %10.3f %10s\n' "cold process, median of $runs" "$cold" "$bare" "$cold_ratio"
echo "spread: warm $(range "${app_times[@]}"), cold $(range "${cold_times[@]}"), bare $(range "${bare_times[@]}")"
# The ratio of each triple, which cancels the load its runs saw.
pair_ratios=() cold_pairs=()
for ((i = 0; i < runs; i++)); do
  pair_ratios+=("$(quotient "${app_times[i]}" "${bare_times[i]}" 3)")
  cold_pairs+=("$(quotient "${cold_times[i]}" "${bare_times[i]}" 3)")
done
echo "pairwise warm/bare: median $(median "${pair_ratios[@]}"), $(range "${pair_ratios[@]}")"
echo "pairwise cold/bare: median $(median "${cold_pairs[@]}"), $(range "${cold_pairs[@]}")"
# The page was fetched once per run and never an entry's media.
echo "served: $(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' "http://127.0.0.1:$server_port/_served")"

summary_row "probe of a $entries-entry list vs yt-dlp --flat-playlist -J (s)" "$app" "$bare" "$ratio" \
  "$runs alternating runs, warm; app $(range "${app_times[@]}"), bare $(range "${bare_times[@]}"); pairwise median $(median "${pair_ratios[@]}"); cold process $cold ($cold_ratio)"
