#!/usr/bin/env bash
# Fuzzes the harnesses in fuzz/ with AFL++ (Debian's afl++ package, in its
# classic afl-g++ mode; fuzz/README.md says why) under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh <harness|all> <seconds per harness>
#
# Builds in build/fuzz, starts from fuzz/corpus/<harness>/ and keeps each
# run's findings in build/fuzz/runs/<harness>/. An input that runs longer than
# 1 s counts as a hang. Prints one line of figures per harness and exits 1 if
# any harness crashed or hung; the inputs to look at are listed. Replay one
# with its sanitizer report: build/asan/fuzz/fuzz_<harness>_replay <file>.
# FUZZ_JOBS=2 runs two harnesses at once.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: $0 <harness|all> <seconds>" >&2
  exit 2
fi
harnesses=(url dispatch probe_json settings_file history_file progress_line humanize_error
  queue_file tool_check scutil_proxy gsettings_proxy)
if [ "$1" != all ]; then harnesses=("$1"); fi
seconds=$2
jobs=${FUZZ_JOBS:-1}
build=build/fuzz

log() { printf '\033[1;33m==>\033[0m %s\n' "$*" >&2; }

# AFL++ brings clang with it, so only fuzzing installs it, not the test run.
if ! command -v afl-g++ >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "afl-g++ not found: apt-get install afl++" >&2
    exit 2
  fi
  log "installing afl++"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends afl++ >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends afl++ >/dev/null; }
fi
log "building ${harnesses[*]} with afl-g++, ASan and UBSan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=afl-g++ -DTESSARO_SANITIZE=address -DTESSARO_GTK=OFF \
  -DTESSARO_TESTS=OFF -DTESSARO_BENCH=OFF -DTESSARO_FUZZ=ON \
  >/dev/null
targets=()
for harness in "${harnesses[@]}"; do targets+=("fuzz_${harness}_replay"); done
AFL_QUIET=1 cmake --build "$build" -- -j"$(nproc)" "${targets[@]}" >/dev/null

# The machine's crash handler and CPU governor are not ours to change; AFL++
# only needs to be told so. Sanitizers must abort so that AFL++ sees a crash.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1
export AFL_SKIP_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0
# The dispatch harness writes the data files at every call: a folder in memory.
scratch=$(mktemp -d "${FUZZ_SCRATCH:-/dev/shm}/tessaro-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local harness=$1 out="$build/runs/$1"
  rm -rf "$out"
  mkdir -p "$out"
  # Each instance writes its current input in a folder of its own, in memory.
  mkdir -p "$scratch/$harness"
  # With -t given, a seed that times out while AFL++ first runs the corpus
  # (start-up time on a busy machine) is passed over instead of ending the
  # run; the replay in the tests runs every seed anyway. A "+" after it would
  # not add that: it would replace the limit by a figure AFL++ measures.
  AFL_TMPDIR="$scratch/$harness" TMPDIR="$scratch/$harness" afl-fuzz -i "fuzz/corpus/$harness" -o "$out" -t 1000 -V "$seconds" \
    -- "$build/fuzz/fuzz_${harness}_replay" @@ >"$out/afl.log" 2>&1 || true
}

report() {
  local harness=$1 out="$build/runs/$1/default"
  local stats="$out/fuzzer_stats"
  if [ ! -f "$stats" ]; then
    echo "$harness: AFL++ did not start, see $build/runs/$harness/afl.log"
    tail -20 "$build/runs/$harness/afl.log" >&2
    return 1
  fi
  value() { sed -n "s/^$1 *: //p" "$stats"; }
  local crashes hangs=0 slow=0 input
  crashes=$(find "$out/crashes" -name 'id:*' 2>/dev/null | wc -l)
  # AFL++ times the whole process, start and sanitizer exit included, which a
  # busy machine can push past the limit. A hang counts when ten runs of the
  # input inside one process do not end within 10 s.
  while IFS= read -r -d '' input; do
    if timeout 10 "$build/fuzz/fuzz_${harness}_replay" "$input"{,,,,,,,,,} >/dev/null 2>&1; then
      slow=$((slow + 1))
      mv "$input" "$out/hangs/slow-machine-${input##*/}"
    else
      hangs=$((hangs + 1))
    fi
  done < <(find "$out/hangs" -name 'id:*' -print0 2>/dev/null)
  printf '%-16s execs %-8s execs/s %-7s corpus %-5s edges %-6s coverage %-6s crashes %s hangs %s (%s not confirmed)\n' \
    "$harness" "$(value execs_done)" "$(value execs_per_sec)" "$(value corpus_count)" \
    "$(value edges_found)" "$(value bitmap_cvg)" "$crashes" "$hangs" "$slow"
  find "$out/crashes" "$out/hangs" -name 'id:*' 2>/dev/null | sed 's/^/  /'
  [ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ]
}

log "fuzzing ${#harnesses[@]} harness(es) for ${seconds}s each, $jobs at a time"
running=0
for harness in "${harnesses[@]}"; do
  run_one "$harness" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for harness in "${harnesses[@]}"; do report "$harness" || status=1; done
exit $status
