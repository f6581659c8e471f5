#!/usr/bin/env bash
# Size of the page as the executable embeds it: every script and stylesheet
# of the release build's page folder (BUILD_DIR/web-dist, which the
# tessaro_assets target fills by running Vite), raw and gzip-compressed,
# against the budget of 100 kB gzip for all scripts together and 10 kB gzip
# for all stylesheets together (kB = 1000 bytes, gzip at its default level,
# which is what a person running gzip on the files would see).
#
# usage: page_bundle.sh [--measure-only] [BUILD_DIR]
#   BUILD_DIR       a release build directory (default: build/release)
#   --measure-only  measure the folder as it is instead of first bringing the
#                   page up to date (run.sh, which builds nothing itself)
# Figures are reported, never checked: the status column only says which side
# of the budget they fall on.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"

build_first=1
if [[ ${1:-} == --measure-only ]]; then
  build_first=0
  shift
fi
build=$(realpath -m "${1:-$here/../build/release}")
dist=$build/web-dist

if ((build_first)); then
  [[ -f $build/build.ninja ]] || { echo "no configured build in $build" >&2; exit 2; }
  # The target's only work is Vite's and the embedding; -j2 leaves the rest
  # of the machine to whoever else uses it.
  cmake --build "$build" --target tessaro_assets -- -j2 >/dev/null ||
    { echo "building the page failed" >&2; exit 1; }
fi
[[ -d $dist ]] || { echo "no page folder $dist (build the release preset first)" >&2; exit 2; }

kb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1000}'; }
gz_bytes() { gzip -c "$1" | wc -c; }

js_raw=0 js_gz=0 css_raw=0 css_gz=0
printf '%-28s %10s %10s\n' file "raw kB" "gzip kB"
while IFS= read -r file; do
  raw=$(stat -c %s "$file")
  gz=$(gz_bytes "$file")
  case $file in
    *.js) js_raw=$((js_raw + raw)) js_gz=$((js_gz + gz)) ;;
    *.css) css_raw=$((css_raw + raw)) css_gz=$((css_gz + gz)) ;;
  esac
  printf '%-28s %10s %10s\n' "${file#"$dist"/}" "$(kb "$raw")" "$(kb "$gz")"
done < <(find "$dist" -type f \( -name '*.js' -o -name '*.css' \) | sort)

verdict() { (($1 <= $2 * 1000)) && echo "within" || echo "OVER"; }
echo
printf '%-28s %10s %10s %10s %8s\n' total "raw kB" "gzip kB" "budget" status
printf '%-28s %10s %10s %10s %8s\n' "scripts (*.js)" "$(kb "$js_raw")" "$(kb "$js_gz")" 100 \
  "$(verdict "$js_gz" 100)"
printf '%-28s %10s %10s %10s %8s\n' "stylesheets (*.css)" "$(kb "$css_raw")" "$(kb "$css_gz")" 10 \
  "$(verdict "$css_gz" 10)"

summary_row "page scripts, gzip (kB)" "$(kb "$js_gz")" "budget 100" \
  "$(awk -v a="$js_gz" 'BEGIN {printf "%.2f", a / 100000}')" "raw $(kb "$js_raw") kB"
summary_row "page stylesheets, gzip (kB)" "$(kb "$css_gz")" "budget 10" \
  "$(awk -v a="$css_gz" 'BEGIN {printf "%.2f", a / 10000}')" "raw $(kb "$css_raw") kB"
