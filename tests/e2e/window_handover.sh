#!/usr/bin/env bash
# Links handed to the window, on a virtual display and a session bus of its
# own, with a stand-in yt-dlp that answers probes and notes each address it
# was asked about. A first start with an address (and a word that is not one)
# puts the address into its link box, which probes it; a second start with two
# more addresses (one argument holding both, as a paste would) and two of
# other schemes hands them to the running window and ends with status 0; the
# window appends them, so the page probes exactly the three http(s)
# addresses, in order. The screenshot shows the link box and the three cards.
#
# usage: window_handover.sh BINARY SCREENSHOT.png
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BINARY SCREENSHOT.png" >&2
  exit 2
fi

source "$(dirname "$(realpath "$0")")/window_support.sh" || exit 1
on_own_display "$0" "$@"

binary=$(realpath "$1")
screenshot=$2
scratch=$(mktemp -d)
first=
cleanup() {
  [[ -n "$first" ]] && kill -KILL "$first" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fresh_home "$scratch"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy

# The stand-in takes the place of the private copy of yt-dlp, which the
# program prefers to any other. A probe answers with the address's last part
# as the title and a small picture as the cover.
case "$(uname -m)" in
  aarch64) tool=yt-dlp_linux_aarch64 ;;
  *) tool=yt-dlp_linux ;;
esac
mkdir -p "$HOME/.tessaro/bin"
cover="data:image/png;base64,$(convert -size 256x144 gradient:'#f7b955-#b45309' png:- | base64 -w0)"
probed=$scratch/probed.log
: >"$probed"
cat >"$HOME/.tessaro/bin/$tool" <<FAKE
#!/bin/sh
[ "\$1" = --version ] && { echo 2024.01.01; exit 0; }
for url; do :; done
echo "\$url" >>"$probed"
name=\${url##*/}
printf '{"id":"%s","title":"%s","webpage_url":"%s","extractor_key":"Generic","uploader":"loopback","duration":65,"view_count":12345,"thumbnail":"%s"}\n' "\$name" "\$name" "\$url" "$cover"
FAKE
chmod +x "$HOME/.tessaro/bin/$tool"

one=http://127.0.0.1:9/first-clip
two=http://127.0.0.1:9/second-clip
three=https://127.0.0.1:9/third-clip

# Waits (a hang guard only) until FILE holds LINES lines while the window lives.
await_lines() {
  local file=$1 lines=$2 what=$3
  for ((i = 0; i < 600; i++)); do
    (($(wc -l <"$file") >= lines)) && return 0
    kill -0 "$first" 2>/dev/null || fail "the window ended before $what"
    sleep 0.1
  done
  fail "$what did not happen"
}

: >"$scratch/first.log"
"$binary" "$one" notes.txt >>"$scratch/first.log" 2>&1 &
first=$!
await_lines "$probed" 1 "the first start's address was probed"

# Both handed-over addresses in one argument, split as a paste is.
timeout 60 env TESSARO_LOG=off "$binary" "$two,$three" ftp://127.0.0.1:9/never file:///tmp/never \
  >"$scratch/second.out" 2>"$scratch/second.log"
status=$?
[[ $status -eq 0 ]] || fail "the second start ended with status $status"
[[ ! -s "$scratch/second.out" && ! -s "$scratch/second.log" ]] ||
  fail "the second start wrote: $(cat "$scratch/second.out" "$scratch/second.log")"
grep -qF "page loaded" "$scratch/second.log" && fail "the second start showed a page of its own"
grep -qF "another start handed over 2 link(s)" "$scratch/first.log" ||
  fail "the window did not take the two links"

await_lines "$probed" 3 "the handed-over addresses were probed"
expected=$(printf '%s\n' "$one" "$two" "$three")
[[ "$(cat "$probed")" == "$expected" ]] || fail "probed $(cat "$probed"), expected $expected"

# The cards fill in once their answers are in, and on a busy machine the
# window can show the page's state seconds late: the picture is taken once it
# has stayed the same for two seconds.
mkdir -p "$(dirname "$screenshot")"
previous= same=0
for ((i = 0; i < 60 && same < 4; i++)); do
  sleep 0.5
  import -window root "$screenshot" || fail "no screenshot"
  current=$(identify -format %# "$screenshot")
  [[ "$current" == "$previous" ]] && ((same++)) || same=0
  previous=$current
done
[[ "$(wc -l <"$probed")" -eq 3 ]] || fail "more probes than addresses: $(cat "$probed")"

kill -TERM "$first"
wait "$first"
status=$?
first=
[[ $status -eq 0 ]] || fail "the window ended with status $status after SIGTERM"
echo "ok: the running window took the handed-over links and probed them"
