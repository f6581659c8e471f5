#!/usr/bin/env bash
# Checks scripts/include_order.py: the project's own src/ passes, and a copy of
# it with one fault planted fails, naming that fault. Each row of the table
# plants one: an include that climbs to a higher layer, a file no layer holds,
# a cycle between two modules of one layer, an include of no file, a table
# entry whose file has gone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checker=$here/../../scripts/include_order.py
src=$here/../../src
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! out=$(python3 "$checker" --src "$src" 2>&1); then
  fail "the project's src/ does not pass:"
  echo "$out" >&2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# plant NAME: changes the copy in "$scratch/src" to hold one fault.
plant() {
  case $1 in
    climbs) printf '#include "state.hpp"\n' >>"$scratch/src/helpers.cpp" ;;
    climbs_from_folder) printf '#include "downloads.hpp"\n' >>"$scratch/src/ytdlp/probe.cpp" ;;
    unlisted) printf '#include "types.hpp"\n' >"$scratch/src/newcomer.cpp" ;;
    cycle)
      printf '#include "names.hpp"\n' >>"$scratch/src/url.cpp"
      printf '#include "url.hpp"\n' >>"$scratch/src/names.hpp"
      ;;
    missing) printf '#include "nowhere.hpp"\n' >>"$scratch/src/state.cpp" ;;
    stale) rm "$scratch/src/guarded.hpp" ;;
  esac
}

# Fault, then a text the checker's report must hold.
while read -r fault expected; do
  rm -rf "$scratch/src"
  cp -r "$src" "$scratch/src"
  plant "$fault"
  if out=$(python3 "$checker" --src "$scratch/src" 2>&1); then
    fail "$fault: passed"
  elif [[ $out != *"$expected"* ]]; then
    fail "$fault: the report does not say \"$expected\":"
    echo "$out" >&2
  fi
done <<'TABLE'
climbs helpers.cpp:
climbs [helpers] → state.hpp [state]: includes a higher layer
climbs_from_folder ytdlp/probe.cpp:
climbs_from_folder [the yt-dlp adapter] → downloads.hpp [downloads]
unlisted newcomer.cpp: in no layer
cycle include cycle inside one layer: names → url → names
missing state.cpp:
missing "nowhere.hpp", which is no file of src/
stale LAYERS names guarded.hpp, which is no file of src/
TABLE

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "include order check: every case as expected"
