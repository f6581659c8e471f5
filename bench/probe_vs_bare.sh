#!/usr/bin/env bash
# The probe_url path (ytdlp::probe: spawn, capture, parse; probe_driver) set
# against a bare `yt-dlp -J` with the very same arguments, on clip.mp4 served
# by the loopback media server. The two alternate, app then bare, so that a
# change in the machine's load falls on both alike. Each figure is the wall
# time from starting the process to its end, yt-dlp's start-up included.
#
# usage: probe_vs_bare.sh BUILD_DIR [RUNS]   (RUNS: pairs measured, default 10,
#                                             after one unmeasured pair)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-10}
driver=$build/bench/probe_driver
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 2; }
ytdlp=$(command -v yt-dlp) || { echo "yt-dlp is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid"; rm -rf "$scratch"' EXIT
bash "$fixtures/make_media.sh" "$scratch/media" || exit 1
start_media_server "$scratch/media" || { echo "the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$server_port/clip.mp4
# Both sides share one home, so yt-dlp finds the same (empty) configuration
# and cache either way.
export HOME=$scratch/home
mkdir -p "$HOME"

# The application's exact command line, recorded by a stand-in; the probe
# itself fails on the stand-in's output, which is expected.
write_argv_recorder "$scratch/recorder" "$scratch/argv"
"$driver" "$scratch/recorder" "$url" >/dev/null 2>&1
mapfile -t args <"$scratch/argv"
[[ ${#args[@]} -gt 0 && ${args[-1]} == "$url" ]] || { echo "no probe arguments recorded" >&2; exit 1; }
echo "bare command: yt-dlp ${args[*]}"

app_times=() bare_times=()
for ((i = 0; i <= runs; i++)); do
  a=$(wall_of "$driver" "$ytdlp" "$url") || { echo "the probe failed" >&2; exit 1; }
  b=$(wall_of "$ytdlp" "${args[@]}") || { echo "bare yt-dlp failed" >&2; exit 1; }
  ((i == 0)) && continue  # warms the page cache for Python and yt-dlp's modules
  app_times+=("$a")
  bare_times+=("$b")
done

app=$(median "${app_times[@]}")
bare=$(median "${bare_times[@]}")
ratio=$(quotient "$app" "$bare" 3)
echo
printf '%-28s %10s %10s %10s\n' "probe of clip.mp4, s" app bare app/bare
printf '%-28s %10.3f %10.3f %10s\n' "median of $runs" "$app" "$bare" "$ratio"
echo "spread: app $(range "${app_times[@]}"), bare $(range "${bare_times[@]}")"
# The ratio of each pair, which cancels the load both runs of a pair saw.
pair_ratios=()
for ((i = 0; i < runs; i++)); do pair_ratios+=("$(quotient "${app_times[i]}" "${bare_times[i]}" 3)"); done
echo "pairwise app/bare: median $(median "${pair_ratios[@]}"), $(range "${pair_ratios[@]}")"

summary_row "probe_url vs yt-dlp -J (s)" "$app" "$bare" "$ratio" \
  "$runs alternating pairs; app $(range "${app_times[@]}"), bare $(range "${bare_times[@]}"); pairwise median $(median "${pair_ratios[@]}")"
