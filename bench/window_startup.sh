#!/usr/bin/env bash
# Start-up time and memory of the application's window against a bare GTK +
# WebKitGTK window (bare_window.cpp) that does the same kind of work: one
# window, one web process, one command round trip. The two programs alternate
# on one virtual display, each run with a fresh home.
#
#   time    from starting the process to the answer of the page's first call
#           (the application's "ipc reply get_settings" debug line, the bare
#           window's "ipc reply ping"; both stamp the moment the answer leaves)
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
set -uo pipefail
source "$(dirname "$0")/common.sh"
in_virtual_display "$0" "$@"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-5}
app=$build/tessaro
bare=$build/bench/bare_window
for program in "$app" "$bare"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done

history_rows=50
history_json=$(node --input-type=module -e \
  "import {historyItems} from '$(realpath "$(dirname "$0")")/records.mjs';
   process.stdout.write(JSON.stringify(historyItems($history_rows)))") || exit 1

# Gives the application's fresh home under SCRATCH its history, in the data
# folder and with the modes the application keeps there.
seed_history() {
  local data=$1/home/.local/share/TessaroDownloader
  mkdir -p "$data" && chmod 700 "$data"
  (umask 077 && printf '%s' "$history_json" >"$data/history.json")
}

mib() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
kb_range() {
  local kb values=()
  for kb in "$@"; do values+=("$(mib "$kb")"); done
  range "${values[@]}"
}

# One run: prints "<ms to the first answer> <PSS kB> <processes>".
measure() {
  local program=$1 marker=$2 scratch answered pss count
  scratch=$(mktemp -d)
  [[ $program == "$app" ]] && seed_history "$scratch"
  TESSARO_LOG=debug start_fresh "$scratch" "$program"
  if ! wait_for_line "$scratch/log" "$marker" "$pid" 60; then
    echo "$(basename "$program"): no \"$marker\" within a minute; its log:" >&2
    cat "$scratch/log" >&2
    stop_tree "$pid"
    rm -rf "$scratch"
    return 1
  fi
  answered=$(stamp_ns "$scratch/log" "$marker")
  sleep 3
  pss=$(tree_pss_kb "$pid")
  count=$(($(descendants "$pid" | wc -l) + 1))
  stop_tree "$pid"
  rm -rf "$scratch"
  echo "$(((answered - started) / 1000000)) $pss $count"
}

measure "$app" "ipc reply get_settings" >/dev/null || exit 1
measure "$bare" "ipc reply ping" >/dev/null || exit 1

app_ms=() app_kb=() bare_ms=() bare_kb=()
printf '%-4s %10s %12s %10s %10s %12s %10s\n' run "app ms" "app MiB" "processes" \
  "bare ms" "bare MiB" "processes"
for ((i = 1; i <= runs; i++)); do
  read -r ms kb n_app < <(measure "$app" "ipc reply get_settings") || exit 1
  app_ms+=("$ms") app_kb+=("$kb")
  read -r ms kb n_bare < <(measure "$bare" "ipc reply ping") || exit 1
  bare_ms+=("$ms") bare_kb+=("$kb")
  printf '%-4s %10s %12s %10s %10s %12s %10s\n' "$i" "${app_ms[-1]}" "$(mib "${app_kb[-1]}")" \
    "$n_app" "${bare_ms[-1]}" "$(mib "${bare_kb[-1]}")" "$n_bare"
done

app_ms_median=$(median "${app_ms[@]}") bare_ms_median=$(median "${bare_ms[@]}")
app_kb_median=$(median "${app_kb[@]}") bare_kb_median=$(median "${bare_kb[@]}")

echo
printf '%-30s %10s %10s %10s\n' "median of $runs" app bare app/bare
printf '%-30s %10s %10s %10s\n' "start to first answer, ms" "$app_ms_median" "$bare_ms_median" \
  "$(ratio "$app_ms_median" "$bare_ms_median")"
printf '%-30s %10s %10s %10s\n' "PSS of the tree at idle, MiB" "$(mib "$app_kb_median")" \
  "$(mib "$bare_kb_median")" "$(ratio "$app_kb_median" "$bare_kb_median")"
echo "ranges: time app $(range "${app_ms[@]}"), bare $(range "${bare_ms[@]}") ms;" \
  "PSS app $(kb_range "${app_kb[@]}"), bare $(kb_range "${bare_kb[@]}") MiB"

summary_row "start-up to first answer (ms)" "app $app_ms_median" "bare $bare_ms_median" \
  "$(ratio "$app_ms_median" "$bare_ms_median")" \
  "median of $runs; app $(range "${app_ms[@]}"), bare $(range "${bare_ms[@]}")"
summary_row "PSS of process tree at idle (MiB)" "app $(mib "$app_kb_median")" "bare $(mib "$bare_kb_median")" \
  "$(ratio "$app_kb_median" "$bare_kb_median")" \
  "median of $runs; app $(kb_range "${app_kb[@]}"), bare $(kb_range "${bare_kb[@]}")"
