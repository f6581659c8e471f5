#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ tests (release, then again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones
# under ThreadSanitizer), the fuzz corpora replayed, the page's unit tests
# and the end-to-end checks (browser mode in Chromium, downloads in browser
# mode with the real yt-dlp and ffmpeg from loopback, the window under Xvfb).
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# CI treats warnings as errors.
if [ -n "${CI:-}" ]; then export TESSARO_WERROR=ON; fi
# The application looks for new tool releases on its own a few seconds after
# it starts. Tests reach only loopback, so every run that does not name a
# release folder of its own gets one that refuses at once.
export TESSARO_YTDLP_RELEASE_URL=${TESSARO_YTDLP_RELEASE_URL:-https://127.0.0.1:9/releases/latest/download}
export TESSARO_DENO_RELEASE_URL=${TESSARO_DENO_RELEASE_URL:-https://127.0.0.1:9/releases/latest/download}
scripts/setup.sh release asan tsan
# The page's tools run on the Node.js set-up chose (the machine's own, or the
# one it fetched into .tools/node when the machine's is too old).
# shellcheck source=scripts/node.sh
source scripts/node.sh
use_page_node

# Each stage says how long the run has taken so far, so a slow stage shows in
# CI's output without timing it again.
log() { printf '\033[1;33m==>\033[0m [%dm%02ds] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*" >&2; }

log "page: type check and unit tests"
(cd web && npm run --silent typecheck && npm run --silent test)

log "C++ tests (release, including the window under Xvfb)"
ctest --preset release -j2

# The end-to-end run spends two thirds of its time waiting on its browsers,
# servers and downloads (31 % of two cores), so it runs beside the sanitizer
# stages, in a process group of its own that goes with this script; its output
# is printed when it ends.
log "browser mode end to end, in the background (Chromium; downloads with yt-dlp and ffmpeg)"
e2e_log=$(mktemp)
setsid bash -c 'cd web && TESSARO_BIN="$PWD/../build/release/tessaro" exec npm run --silent e2e' \
  >"$e2e_log" 2>&1 &
e2e_pid=$!
trap 'kill -- -"$e2e_pid" 2>/dev/null || true; rm -f "$e2e_log"' EXIT

log "C++ tests under ASan+UBSan"
ctest --preset asan -j2 -E 'e2e' -LE fuzz

log "fuzz corpora replayed under ASan+UBSan"
ctest --preset asan -j2 -L fuzz

# Fuzzing itself (scripts/fuzz.sh) is left out: a short AFL++ run spent most
# of its time calibrating the corpora and found nothing the replays above
# would not, at a third of the whole run's time.

log "C++ thread checks under ThreadSanitizer"
# g++ 12's ThreadSanitizer cannot place its shadow memory when the kernel
# randomises mmap with more than 28 bits; without randomisation it can.
# Some containers refuse setarch -R; it is then left out.
tsan_run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then tsan_run=(setarch "$(uname -m)" -R); fi
"${tsan_run[@]}" ctest --preset tsan -j2

log "waiting for the end-to-end run"
e2e_status=0
wait "$e2e_pid" || e2e_status=$?
cat "$e2e_log"
if [ "$e2e_status" -ne 0 ]; then
  log "the end-to-end run failed (exit $e2e_status)"
  exit "$e2e_status"
fi

log "all tests passed"
