#!/usr/bin/env bash
# What the window costs while one download runs slowly and nobody touches it,
# against a bare GTK + WebKitGTK window (bare_window.cpp) showing its one line:
# processor time of each program's web process (where the page runs and is
# drawn) and of its whole process tree, as % of one core, with the window
# focused and again once another window has had the focus for longer than the
# page's grace before its endless decoration stops. The two programs
# alternate on one virtual display, each run with a fresh home; the
# application's download comes back from its queue at start, played by
# fake_ytdlp at a few progress lines a second.
#
# The first run keeps two screenshots of the application's window in
# artifacts/ (focused, with the decoration moving, and still), which should
# differ in the running bar's shine only.
#
# usage: idle_motion.sh BUILD_DIR [RUNS] [SECONDS]
#   BUILD_DIR  a build holding tessaro, bench/bare_window and bench/fake_ytdlp
#   RUNS       measured runs of each program (default 3)
#   SECONDS    length of each measured stretch (default 20)
#   TESSARO_BENCH_RATE=N    progress lines a second of the download (default 2)
#   TESSARO_BENCH_APP=FILE  another build of the application to measure (an
#              earlier one, for a comparison taken on the same machine)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
in_virtual_display "$0" "$@"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS] [SECONDS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-3}
seconds=${3:-20}
app=${TESSARO_BENCH_APP:-$build/tessaro}
rate=${TESSARO_BENCH_RATE:-2}
bare=$build/bench/bare_window
fake=$build/bench/fake_ytdlp
for program in "$app" "$bare" "$fake"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done
artifacts=$(realpath "$here/..")/artifacts
mkdir -p "$artifacts"
# Past the page's grace for an unfocused window (UNFOCUSED_GRACE_MS, 10 s).
settle_unfocused=12
tick_hz=$(getconf CLK_TCK)

# utime + stime of a process in clock ticks; 0 once it is gone.
ticks() {
  local stat
  local -a fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  # The fields after the command name, which may hold spaces and brackets.
  read -ra fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}

tree_ticks() {
  local p total=0
  for p in "$1" $(descendants "$1"); do total=$((total + $(ticks "$p"))); done
  echo "$total"
}

web_process() {
  local p
  for p in $(descendants "$1"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == WebKitWebProces* ]] && { echo "$p"; return 0; }
  done
  return 1
}

percent() { awk -v t="$1" -v hz="$tick_hz" -v s="$2" 'BEGIN {printf "%.2f", t / hz / s * 100}'; }

# Prints "<web process %> <tree %>" over SECONDS for the program PID.
sample() {
  local web=$2 web0 tree0 web1 tree1
  web0=$(ticks "$web") tree0=$(tree_ticks "$1")
  sleep "$seconds"
  web1=$(ticks "$web") tree1=$(tree_ticks "$1")
  echo "$(percent $((web1 - web0)) "$seconds") $(percent $((tree1 - tree0)) "$seconds")"
}

# The application's data folder: settings that point at the fake yt-dlp and
# name a proxy (so no proxy is looked for), and one unfinished download in
# its queue, which it resumes at start.
seed_app() {
  local home=$1/home data=$1/home/.local/share/TessaroDownloader
  mkdir -p "$data" "$home/Downloads"
  chmod 700 "$data"
  node --input-type=module -e "
    import { writeFileSync } from 'node:fs';
    import { downloadRequest, settingsRecord } from '$here/records.mjs';
    const [home, data, fake] = process.argv.slice(1);
    const write = (name, value) =>
      writeFileSync(data + '/' + name, JSON.stringify(value), { mode: 0o600 });
    write('settings.json', settingsRecord(home, { proxy: 'http://127.0.0.1:9', ytdlp_path: fake }));
    write('queue.json', [{
      id: '00000000-0000-4000-8000-000000000001',
      title: '正在下载的视频',
      created_at: 1700000000,
      request: downloadRequest(home, { title: '正在下载的视频' }),
    }]);
  " "$home" "$data" "$fake"
}

# A small window elsewhere on the screen that takes the focus away.
xev -name focus-thief -geometry 20x20+1250+770 >/dev/null &
thief_pid=$!
trap 'kill "$thief_pid" 2>/dev/null' EXIT
thief=$(xdotool search --sync --onlyvisible --name focus-thief | head -1)

# One run: prints "<focused web %> <focused tree %> <still web %> <still tree %>".
measure() {
  local program=$1 shots=$2 scratch window web focused still
  scratch=$(mktemp -d)
  [[ $program == "$app" ]] && seed_app "$scratch"
  TESSARO_FAKE_RATE=$rate TESSARO_FAKE_LINES=1000000 TESSARO_LOG=debug start_fresh "$scratch" "$program"
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
  # The page is up and, for the application, its download runs and shows.
  local ready="first paint at "
  [[ $program == "$app" ]] && ready="ipc reply list_tasks"
  if [[ -z $window ]] || ! wait_for_line "$scratch/log" "$ready" "$pid" 60 ||
    ! web=$(web_process "$pid"); then
    echo "$(basename "$program"): no window, page or web process within a minute; its log:" >&2
    cat "$scratch/log" >&2
    stop_tree "$pid"
    rm -rf "$scratch"
    return 1
  fi
  xdotool windowfocus --sync "$window"
  # The start's own work (the page's entrance, the first tool checks) is over.
  sleep 6
  focused=$(sample "$pid" "$web")
  [[ -n $shots ]] && import -window "$window" "$artifacts/idle_motion_focused.png"
  xdotool windowfocus --sync "$thief"
  # The application says on its console when its decoration stopped.
  if [[ $program == "$app" ]]; then
    wait_for_line "$scratch/log" "decoration still" "$pid" 30 || echo "no \"decoration still\" in the log" >&2
    sleep 1
  else
    sleep "$settle_unfocused"
  fi
  still=$(sample "$pid" "$web")
  [[ -n $shots ]] && import -window "$window" "$artifacts/idle_motion_still.png"
  stop_tree "$pid"
  rm -rf "$scratch"
  echo "$focused $still"
}

app_fw=() app_ft=() app_sw=() app_st=() bare_fw=() bare_ft=() bare_sw=() bare_st=()
printf '%-4s %22s %22s   %22s %22s\n' run "app focused web/tree" "app still web/tree" \
  "bare focused web/tree" "bare still web/tree"
for ((i = 1; i <= runs; i++)); do
  shots=
  ((i == 1)) && shots=1
  read -r fw ft sw st < <(measure "$app" "$shots") || exit 1
  app_fw+=("$fw") app_ft+=("$ft") app_sw+=("$sw") app_st+=("$st")
  read -r fw ft sw st < <(measure "$bare" "") || exit 1
  bare_fw+=("$fw") bare_ft+=("$ft") bare_sw+=("$sw") bare_st+=("$st")
  printf '%-4s %22s %22s   %22s %22s\n' "$i" "${app_fw[-1]} / ${app_ft[-1]}" \
    "${app_sw[-1]} / ${app_st[-1]}" "${bare_fw[-1]} / ${bare_ft[-1]}" "${bare_sw[-1]} / ${bare_st[-1]}"
done

difference() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.2f", a - b}'; }
echo
printf '%-44s %8s %8s %10s\n' "median of $runs, % of a core over ${seconds} s" app bare "app-bare"
row() {
  local label=$1 a b
  a=$(median "${!2}") b=$(median "${!3}")
  printf '%-44s %8s %8s %10s\n' "$label" "$a" "$b" "$(difference "$a" "$b")"
  summary_row "$label (% of a core)" "app $a" "bare $b" "$(difference "$a" "$b") pp" \
    "median of $runs over ${seconds} s; one download at $rate lines/s"
}
row "web process, focused" 'app_fw[@]' 'bare_fw[@]'
row "web process, unfocused past the grace" 'app_sw[@]' 'bare_sw[@]'
row "process tree, focused" 'app_ft[@]' 'bare_ft[@]'
row "process tree, unfocused past the grace" 'app_st[@]' 'bare_st[@]'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "screenshots: $artifacts/idle_motion_focused.png, $artifacts/idle_motion_still.png"
