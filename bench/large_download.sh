#!/usr/bin/env bash
# One large file downloaded through the application (download_driver: the real
# job, events serialised and counted) and by a bare yt-dlp with the very same
# command line, alternating, from the loopback media server. The file is
# random bytes named .mp4: yt-dlp's generic extractor takes it as a direct
# link, and with metadata embedding off (as the request here asks) nothing
# opens it afterwards, so both sides only download.
#
#   wall        the ask to the end of the download: for yt-dlp its process
#               start to its exit, for the application the call that starts
#               the download to its last event (the row shows it done; the
#               history's write to the drive follows without holding it up).
#               The application's own start comes before, as the window is
#               open long before a click, and so does the status check that
#               the window makes as it opens. The application's process exit,
#               after the history's write, is beside it
#   throughput  bare wall / app wall (1 means the application costs nothing)
#   CPU share   the driver's own processor time over yt-dlp's, both from the
#               driver's getrusage (RUSAGE_SELF and RUSAGE_CHILDREN); beside it
#               the share of `cat` draining the same output, the least any
#               reader woken for each line is charged, taken once in every
#               pair, since it moves with the machine's load as much as the
#               application's share does
#
# usage: large_download.sh BUILD_DIR [RUNS] [MEGABYTES]   (defaults 3 and 1024)
# TESSARO_BASELINE_DRIVER=PATH also runs that download_driver (an older
# build's) in every pair, in turn with this one, and sets the two shares side
# by side.
# Works under /tmp (needs twice the size free) and removes everything after.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS] [MEGABYTES]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-3}
size_mb=${3:-1024}
driver=$build/bench/download_driver
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 2; }
ytdlp=$(command -v yt-dlp) || { echo "yt-dlp is not installed" >&2; exit 2; }
free_mb=$(df -Pm /tmp | awk 'NR == 2 {print $4}')
((free_mb > 2 * size_mb + 512)) || { echo "not enough room in /tmp for $size_mb MB twice" >&2; exit 2; }

scratch=$(mktemp -d /tmp/tessaro-large-XXXXXX)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid"; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/media"
head -c "${size_mb}M" /dev/urandom >"$scratch/media/big.mp4"
bytes=$(stat -c %s "$scratch/media/big.mp4")
start_media_server "$scratch/media" || { echo "the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$server_port/big.mp4
export HOME=$scratch/home
out=$HOME/Downloads
mkdir -p "$out"

write_argv_recorder "$scratch/recorder" "$scratch/argv"
"$driver" --ytdlp "$scratch/recorder" --out "$out" --no-metadata "$url" >/dev/null
mapfile -t args <"$scratch/argv"
# The job puts --ffmpeg-location after the address, so the address is not last.
[[ " ${args[*]} " == *" $url "* ]] || { echo "no download arguments recorded" >&2; exit 1; }
echo "bare command: yt-dlp ${args[*]}"

# Each run must find the folder empty (yt-dlp skips a file it already has)
# and must not pay for the previous run's write-back.
settle() {
  local got
  got=$(stat -c %s "$out/big.mp4" 2>/dev/null)
  rm -rf "${out:?}"/*
  sync
  [[ $got == "$bytes" ]] || { echo "$1 left ${got:-no file} instead of $bytes bytes" >&2; return 1; }
}

seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", b - a}'; }
get() { awk -v k="$1" '$1 == k {print $2}' <<<"$report"; }

baseline=${TESSARO_BASELINE_DRIVER:-}
[[ -z $baseline || -x $baseline ]] || { echo "missing $baseline" >&2; exit 2; }

app_walls=() exit_walls=() bare_walls=() child_cpus=() shares=() sys_shares=()
base_shares=() floor_shares=()
run_baseline() {
  [[ -n $baseline ]] || return 0
  local report
  report=$("$baseline" --ytdlp "$ytdlp" --out "$out" --no-metadata "$url") || {
    echo "the baseline's download failed:" >&2
    echo "$report" >&2
    return 1
  }
  settle baseline || return 1
  base_shares+=("$(awk -v a="$(get app_cpu_s)" -v c="$(get child_cpu_s)" 'BEGIN {printf "%.2f", 100 * a / c}')")
}
# "1m2.5s 0m0.1s" (a line of `times`) in seconds.
seconds_of() {
  awk '{split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.4f", u[1] * 60 + u[2] + s[1] * 60 + s[2]}' <<<"$1"
}
# The floor of the processor share: what a reader that only drains the pipe
# (cat) is charged for the same output, woken as often as the job is. The
# second line of the inner `times` is what the braces' children, only cat,
# used; that of the outer one yt-dlp's and cat's together.
run_floor() {
  local report cat_s all_s
  report=$(
    "$ytdlp" "${args[@]}" 2>/dev/null | {
      cat >/dev/null
      times
    }
    times
  )
  cat_s=$(seconds_of "$(awk 'NR == 2' <<<"$report")")
  all_s=$(seconds_of "$(awk 'NR == 4' <<<"$report")")
  settle floor || return 1
  floor_shares+=("$(awk -v f="$cat_s" -v a="$all_s" 'BEGIN {printf "%.2f", 100 * f / (a - f)}')")
}
run_app() {
  report=$("$driver" --ytdlp "$ytdlp" --out "$out" --no-metadata "$url") || {
    echo "the application's download failed:" >&2
    echo "$report" >&2
    return 1
  }
  exit_walls+=("$(seconds_since "$(get started_at)")")
  app_walls+=("$(awk -v a="$(get started_at)" -v b="$(get ended_at)" 'BEGIN {printf "%.3f", b - a}')")
  settle app || return 1
  child_cpus+=("$(get child_cpu_s)")
  shares+=("$(awk -v a="$(get app_cpu_s)" -v c="$(get child_cpu_s)" 'BEGIN {printf "%.2f", 100 * a / c}')")
  sys_shares+=("$(awk -v a="$(get app_sys_s)" -v c="$(get child_cpu_s)" 'BEGIN {printf "%.2f", 100 * a / c}')")
}
run_bare() {
  local start=$EPOCHREALTIME
  "$ytdlp" "${args[@]}" >/dev/null 2>&1 || { echo "bare yt-dlp failed" >&2; return 1; }
  bare_walls+=("$(seconds_since "$start")")
  settle bare
}

# Which side goes first changes from pair to pair, so that neither always
# meets the disk right after the other's write-back.
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    run_app && run_bare && run_baseline && run_floor || exit 1
  else
    run_floor && run_baseline && run_bare && run_app || exit 1
  fi
  echo "pair $((i + 1)): app ${app_walls[i]} s to the last event, ${exit_walls[i]} s to its exit (its own processor time $(get app_cpu_s) s," \
    "$(get app_sys_s) s of it in the kernel; yt-dlp's $(get child_cpu_s) s; $(get lines) lines)," \
    "bare ${bare_walls[i]} s; shares: app ${shares[i]} %${baseline:+, baseline ${base_shares[i]} %}, cat ${floor_shares[i]} %"
done

app=$(median "${app_walls[@]}")
bare=$(median "${bare_walls[@]}")
throughput=$(quotient "$bare" "$app" 3)
share=$(median "${shares[@]}")
floor_share=$(median "${floor_shares[@]}")
mb=$(quotient "$bytes" 1048576 0)
echo
printf '%-30s %10s %10s %10s\n' "$mb MiB download, s" app bare bare/app
printf '%-30s %10.3f %10.3f %10s\n' "median of $runs" "$app" "$bare" "$throughput"
printf '%-30s %10s %10s\n' "MiB/s" "$(quotient "$mb" "$app" 0)" "$(quotient "$mb" "$bare" 0)"
printf '%-30s %10.3f %10.3f %10s\n' "app to its exit, median" "$(median "${exit_walls[@]}")" "$bare" \
  "$(quotient "$bare" "$(median "${exit_walls[@]}")" 3)"
echo "spread: app $(range "${app_walls[@]}"), to its exit $(range "${exit_walls[@]}"), bare $(range "${bare_walls[@]}")"
echo "app processor time as a share of yt-dlp's: median $share % ($(range "${shares[@]}")," \
  "the kernel's part $(median "${sys_shares[@]}") %); cat draining the same output: median $floor_share %" \
  "($(range "${floor_shares[@]}")); load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n $baseline ]]; then
  base_share=$(median "${base_shares[@]}")
  echo "baseline $baseline: median $base_share % ($(range "${base_shares[@]}")), $(quotient "$base_share" "$floor_share") x cat;" \
    "this build $(quotient "$share" "$floor_share") x cat"
fi

summary_row "$mb MiB download wall (s)" "$app" "$bare" "$throughput" \
  "bare/app throughput; $runs pairs, app $(range "${app_walls[@]}"), bare $(range "${bare_walls[@]}")"
summary_row "  app CPU / yt-dlp CPU (%)" "$share" "cat $floor_share" "$(quotient "$share" "$floor_share")" \
  "$(range "${shares[@]}") over $runs runs; kernel part $(median "${sys_shares[@]}"); baseline: cat draining the pipe"
