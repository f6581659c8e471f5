#!/usr/bin/env bash
# Start-up time and memory of the application's window against a bare GTK +
# WebKitGTK window (bare_window.cpp) that does the same kind of work: one
# window, one web process, one command round trip. The two programs alternate
# on one virtual display, each run with a fresh home.
#
#   time    from starting the process to the answer of the page's first call
#           (the application's "ipc reply get_settings" debug line, the bare
#           window's "ipc reply ping"; both stamp the moment the answer leaves)
#   paint   from starting the process to the first painted frame that shows
#           the main screen with what it holds (the settings, the history and
#           the task list read; the tool status may come later; the bare
#           window: its one line), which the page stamps on its console (the
#           application's "first paint of the main screen at <ms>", the bare
#           window's "first paint at <ms>", both milliseconds since the epoch
#           taken once that frame was painted)
#   memory  PSS of the whole process tree (the program, its web and network
#           processes) after three seconds of idling past that answer
#
# The application starts with 50 finished downloads in its history, so its
# main screen shows the stream a person who has used it for a while sees.
#
# usage: window_startup.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build holding tessaro and bench/bare_window
#   RUNS       measured runs of each program (default 5), after one unmeasured
#              run of each that starts the session's shared services
#   TESSARO_BENCH_APP=FILE  another build of the application to measure (an
#              earlier one, for a comparison taken on the same machine)
#   TESSARO_BENCH_HISTORY=N  starts the application with N finished downloads
#              in its history instead of 50 (the bare window has none to show),
#              to see what a long history costs its first frame
set -uo pipefail
source "$(dirname "$0")/common.sh"
in_virtual_display "$0" "$@"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-5}
here=$(dirname "$(realpath "$0")")
history=${TESSARO_BENCH_HISTORY:-50}
history_note=
((history > 0)) && history_note=", app with $history history rows"
app=${TESSARO_BENCH_APP:-$build/tessaro}
bare=$build/bench/bare_window
for program in "$app" "$bare"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done

mib() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
kb_range() {
  local kb values=()
  for kb in "$@"; do values+=("$(mib "$kb")"); done
  range "${values[@]}"
}

# The application's data folder for a run, when a history is asked for.
seed_history() {
  local data=$1/home/.local/share/TessaroDownloader
  mkdir -p "$data"
  chmod 700 "$data"
  node --input-type=module -e "
    import { historyItems } from '$here/records.mjs';
    process.stdout.write(JSON.stringify(historyItems(Number(process.argv[1]))));
  " "$history" >"$data/history.json"
  chmod 600 "$data/history.json"
}

# One run: prints "<ms to the first answer> <ms to the first paint> <PSS kB>
# <processes>".
measure() {
  local program=$1 marker=$2 painted=$3 scratch wanted answered paint pss count
  scratch=$(mktemp -d)
  [[ $program == "$app" ]] && ((history > 0)) && seed_history "$scratch"
  TESSARO_LOG=debug start_fresh "$scratch" "$program"
  for wanted in "$marker" "$painted"; do
    if ! wait_for_line "$scratch/log" "$wanted" "$pid" 60; then
      echo "$(basename "$program"): no \"$wanted\" within a minute; its log:" >&2
      cat "$scratch/log" >&2
      stop_tree "$pid"
      rm -rf "$scratch"
      return 1
    fi
  done
  answered=$(stamp_ns "$scratch/log" "$marker")
  paint=$(console_stamp_ns "$scratch/log" "$painted")
  sleep 3
  pss=$(tree_pss_kb "$pid")
  count=$(($(descendants "$pid" | wc -l) + 1))
  stop_tree "$pid"
  rm -rf "$scratch"
  echo "$(((answered - started) / 1000000)) $(((paint - started) / 1000000)) $pss $count"
}

app_marks=("ipc reply get_settings" "first paint of the main screen at ")
bare_marks=("ipc reply ping" "first paint at ")
measure "$app" "${app_marks[@]}" >/dev/null || exit 1
measure "$bare" "${bare_marks[@]}" >/dev/null || exit 1

app_ms=() app_paint=() app_kb=() bare_ms=() bare_paint=() bare_kb=()
printf '%-4s %10s %10s %10s %10s %10s %10s %10s %10s\n' run "app ms" "paint ms" "app MiB" \
  "processes" "bare ms" "paint ms" "bare MiB" "processes"
for ((i = 1; i <= runs; i++)); do
  read -r ms paint kb n_app < <(measure "$app" "${app_marks[@]}") || exit 1
  app_ms+=("$ms") app_paint+=("$paint") app_kb+=("$kb")
  read -r ms paint kb n_bare < <(measure "$bare" "${bare_marks[@]}") || exit 1
  bare_ms+=("$ms") bare_paint+=("$paint") bare_kb+=("$kb")
  printf '%-4s %10s %10s %10s %10s %10s %10s %10s %10s\n' "$i" "${app_ms[-1]}" \
    "${app_paint[-1]}" "$(mib "${app_kb[-1]}")" "$n_app" "${bare_ms[-1]}" "${bare_paint[-1]}" \
    "$(mib "${bare_kb[-1]}")" "$n_bare"
done

app_ms_median=$(median "${app_ms[@]}") bare_ms_median=$(median "${bare_ms[@]}")
app_paint_median=$(median "${app_paint[@]}") bare_paint_median=$(median "${bare_paint[@]}")
app_kb_median=$(median "${app_kb[@]}") bare_kb_median=$(median "${bare_kb[@]}")

echo
printf '%-36s %10s %10s %10s\n' "median of $runs" app bare app/bare
printf '%-36s %10s %10s %10s\n' "start to first answer, ms" "$app_ms_median" "$bare_ms_median" \
  "$(ratio "$app_ms_median" "$bare_ms_median")"
printf '%-36s %10s %10s %10s\n' "first paint of the main screen, ms" "$app_paint_median" \
  "$bare_paint_median" "$(ratio "$app_paint_median" "$bare_paint_median")"
printf '%-36s %10s %10s %10s\n' "PSS of the tree at idle, MiB" "$(mib "$app_kb_median")" \
  "$(mib "$bare_kb_median")" "$(ratio "$app_kb_median" "$bare_kb_median")"
echo "ranges: time app $(range "${app_ms[@]}"), bare $(range "${bare_ms[@]}") ms;" \
  "paint app $(range "${app_paint[@]}"), bare $(range "${bare_paint[@]}") ms;" \
  "PSS app $(kb_range "${app_kb[@]}"), bare $(kb_range "${bare_kb[@]}") MiB"

summary_row "start-up to first answer (ms)" "app $app_ms_median" "bare $bare_ms_median" \
  "$(ratio "$app_ms_median" "$bare_ms_median")" \
  "median of $runs; app $(range "${app_ms[@]}"), bare $(range "${bare_ms[@]}")"
summary_row "first paint of the main screen, ms" "app $app_paint_median" "bare $bare_paint_median" \
  "$(ratio "$app_paint_median" "$bare_paint_median")" \
  "median of $runs$history_note; app $(range "${app_paint[@]}"), bare $(range "${bare_paint[@]}")"
summary_row "PSS of process tree at idle (MiB)" "app $(mib "$app_kb_median")" "bare $(mib "$bare_kb_median")" \
  "$(ratio "$app_kb_median" "$bare_kb_median")" \
  "median of $runs; app $(kb_range "${app_kb[@]}"), bare $(kb_range "${bare_kb[@]}")"
