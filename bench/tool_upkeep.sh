#!/usr/bin/env bash
# What keeping yt-dlp current costs where a person waits, as two ratios from
# one run:
#
#   check_ytdlp   ytdlp::check_status (yt-dlp's version query with the
#                 JavaScript runtime's queries beside it; status_driver status)
#                 against the version query alone (status_driver version),
#                 which is all the check asked before it looked for a runtime.
#                 Each run is a fresh process, so no kept answer helps either.
#                 Goal: at most 1.2, the runtime's query running beside
#                 yt-dlp's rather than after it.
#   start-up      from starting `tessaro --serve` on a fresh home to the answer
#                 of its first call (get_settings), against the same for the
#                 previous commit's build. The check for a newer release is
#                 scheduled after the application is up and off the thread that
#                 answers, so the goal is at most 1.02.
#
# The two sides of each comparison alternate, so a change in the machine's
# load falls on both alike; the pairwise ratios cancel most of what is left.
#
# usage: tool_upkeep.sh BUILD_DIR [PREVIOUS_BUILD_DIR] [RUNS]
#   BUILD_DIR           holds tessaro and bench/status_driver
#   PREVIOUS_BUILD_DIR  holds the previous commit's tessaro; without it the
#                       start-up comparison is left out
#   RUNS                measured pairs of each comparison (default 10), after
#                       one unmeasured pair
# Needs yt-dlp and python3; only 127.0.0.1 is contacted.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [PREVIOUS_BUILD_DIR] [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
previous=${2:+$(realpath "$2")}
runs=${3:-10}
driver=$build/bench/status_driver
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 2; }
ytdlp=$(command -v yt-dlp) || { echo "yt-dlp is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME"

"$driver" status "$ytdlp" >"$scratch/status" || { echo "the status check failed" >&2; exit 1; }
runtime=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["js_runtime"]
print(r["name"] + " " + r["version"] if r else "none")' "$scratch/status")
echo "yt-dlp $("$driver" version "$ytdlp"), runtime found: $runtime"
[[ $runtime != none ]] || echo "(no runtime on this machine: the check has nothing to run beside yt-dlp)"

# Prints one comparison's table and adds its summary row.
#   report LABEL NAME_A NAME_B GOAL then the A times, "--", the B times
report() {
  local label=$1 name_a=$2 name_b=$3 goal=$4
  shift 4
  local a_times=() b_times=() pair_ratios=() i
  while [[ $1 != -- ]]; do a_times+=("$1"); shift; done
  shift
  b_times=("$@")
  local a b ratio
  a=$(median "${a_times[@]}")
  b=$(median "${b_times[@]}")
  ratio=$(quotient "$a" "$b" 3)
  for ((i = 0; i < ${#a_times[@]}; i++)); do
    pair_ratios+=("$(quotient "${a_times[i]}" "${b_times[i]}" 3)")
  done
  printf '%-34s %10s %10s %10s\n' "$label, s" "$name_a" "$name_b" "ratio"
  printf '%-34s %10.3f %10.3f %10s   goal %s\n' "median of ${#a_times[@]}" "$a" "$b" "$ratio" "$goal"
  echo "spread: $name_a $(range "${a_times[@]}"), $name_b $(range "${b_times[@]}")"
  echo "pairwise $name_a/$name_b: median $(median "${pair_ratios[@]}"), $(range "${pair_ratios[@]}")"
  summary_row "$label (s)" "$a" "$b" "$ratio" \
    "${#a_times[@]} alternating pairs, goal $goal; pairwise median $(median "${pair_ratios[@]}")"
}

echo
echo "== check_ytdlp: version and runtime queries side by side, against the version query alone"
status_times=() version_times=()
for ((i = 0; i <= runs; i++)); do
  s=$(wall_of "$driver" status "$ytdlp") || { echo "the status check failed" >&2; exit 1; }
  v=$(wall_of "$driver" version "$ytdlp") || { echo "the version query failed" >&2; exit 1; }
  ((i == 0)) && continue  # warms the page cache for Python and yt-dlp's modules
  status_times+=("$s")
  version_times+=("$v")
done
report "check_ytdlp with a runtime" status version "≤ 1.2" "${status_times[@]}" -- "${version_times[@]}"

[[ -n $previous ]] || { echo; echo "(no previous build given: start-up comparison left out)"; exit 0; }
for program in "$build/tessaro" "$previous/tessaro"; do
  [[ -x $program ]] || { echo "missing $program (build it first)" >&2; exit 2; }
done

# Starts `tessaro --serve` on a fresh home and prints the seconds from the
# start to the answer of its first call.
first_answer() {
  python3 - "$1" "$scratch/serve" <<'PY'
import http.client, json, os, shutil, subprocess, sys, time
binary, home = sys.argv[1], sys.argv[2]
shutil.rmtree(home, ignore_errors=True)
os.makedirs(home)
env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
           XDG_CONFIG_HOME=os.path.join(home, ".config"))
prefix = "Tessaro下载器: http://127.0.0.1:"
started = time.monotonic()
process = subprocess.Popen([binary, "--serve", "--port", "0"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    line = process.stdout.readline()
    if not line.startswith(prefix):
        sys.exit(f"no address: {line!r}")
    address, _, token = line.strip()[len(prefix):].partition("/#token=")
    conn = http.client.HTTPConnection("127.0.0.1", int(address.partition("/")[0]), timeout=30)
    conn.request("POST", "/ipc/get_settings", body="{}",
                 headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    response = conn.getresponse()
    json.loads(response.read())
    answered = time.monotonic()
    if response.status != 200:
        sys.exit(f"get_settings: {response.status}")
    print(f"{answered - started:.4f}")
finally:
    process.terminate()
    process.wait()
PY
}

echo
echo "== start-up to the first answered call: this build against the previous commit's"
this_times=() previous_times=()
for ((i = 0; i <= runs; i++)); do
  t=$(first_answer "$build/tessaro") || { echo "this build did not answer" >&2; exit 1; }
  p=$(first_answer "$previous/tessaro") || { echo "the previous build did not answer" >&2; exit 1; }
  ((i == 0)) && continue
  this_times+=("$t")
  previous_times+=("$p")
done
report "start-up to get_settings" this previous "≤ 1.02" "${this_times[@]}" -- "${previous_times[@]}"
