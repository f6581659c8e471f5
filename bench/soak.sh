#!/usr/bin/env bash
# A long session of real downloads through browser mode with cancels,
# settings saves, history deletes and listeners coming and going all the
# while; see soak.mjs for what it checks. Makes the loopback media, starts
# the media server and runs the soak against it.
#
# usage: soak.sh BUILD_DIR [COUNT]   (COUNT default 500)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
source "$here/media.sh"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [COUNT]" >&2
  exit 2
fi
build=$(realpath "$1")
count=${2:-500}
[[ -x $build/tessaro ]] || { echo "missing $build/tessaro (build it first)" >&2; exit 2; }
command -v yt-dlp >/dev/null || { echo "yt-dlp is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid"; rm -rf "$scratch"' EXIT
bash "$fixtures/make_media.sh" "$scratch/media" || exit 1
start_media_server "$scratch/media" || { echo "the media server did not start" >&2; exit 1; }
node "$here/soak.mjs" "$build" "$count" "$server_port"
