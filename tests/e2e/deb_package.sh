#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it from the build folder;
# its control fields, its file list, its AppStream metadata and its desktop file
# are checked; apt installs it on this machine (so its dependencies resolve
# against Debian's packages), /usr/bin/tessaro --serve answers on loopback with
# a home of its own, and the package is purged again. The machine is left as it
# was even when a step fails: the package is purged, and so is anything apt
# pulled in for it.
#
# usage: deb_package.sh CPACK BUILD_DIR
# Needs root (it installs a package); exits 77 (skipped) without it.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
cpack=$1
build=$2
package=tessaro-downloader
lock=/tmp/apt.lock

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ $EUID -ne 0 ]]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
for tool in dpkg-deb dpkg-shlibdeps appstreamcli desktop-file-validate apt-get python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/apt-packages.txt)"
done

# One package operation on the machine at a time: this test against itself
# and against anyone else's apt-get run that takes the same lock. Held for the
# whole test, so nobody installs or removes a package between the snapshot of
# the installed packages and the comparison with it at the end.
exec 9>>"$lock"
flock -w 300 9 || fail "$lock stayed taken for 5 minutes"

status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
installed_packages() {
  dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' | grep ' installed$' | sort
}

# Never touch a tessaro that this test did not put there.
[[ "$(status_of $package)" =~ ^(not-installed)?$ ]] ||
  fail "$package is already on this machine ($(status_of $package)); remove it first: dpkg --purge $package"
[[ ! -e /usr/bin/tessaro ]] || fail "/usr/bin/tessaro exists already and does not come from $package"

scratch=$(mktemp -d /tmp/tessaro-deb.XXXXXX)
before=$scratch/packages.before
installed_packages >"$before"
touched=0

cleanup() {
  local status=$?
  set +e
  if [[ $touched -eq 1 ]]; then
    [[ "$(status_of $package)" =~ ^(not-installed)?$ ]] || dpkg --purge $package >/dev/null
    # What apt installed for the package and was not here before.
    installed_packages >"$scratch/packages.after"
    mapfile -t added < <(comm -13 <(cut -d' ' -f1 "$before") <(cut -d' ' -f1 "$scratch/packages.after"))
    if [[ ${#added[@]} -gt 0 ]]; then
      echo "purging what the install brought in: ${added[*]}" >&2
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "${added[@]}" >/dev/null
    fi
    installed_packages >"$scratch/packages.after"
    if ! diff -u "$before" "$scratch/packages.after" >&2; then
      echo "FAIL: the installed packages differ from before the test" >&2
      status=1
    fi
  fi
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build ---------------------------------------------------------------
arch=$(dpkg --print-architecture)
deb=$scratch/out/${package}_1.0.0_${arch}.deb
(cd "$build" && "$cpack" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
[[ -f $deb ]] || fail "no $(basename "$deb"): $(ls "$scratch/out")"

# --- control fields --------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == "$package" ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == 1.0.0 ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Recommends)" == "yt-dlp, ffmpeg" ]] || fail "Recommends: $(field Recommends)"
[[ -n "$(field Maintainer)" && -n "$(field Section)" ]] || fail "no Maintainer or Section"
[[ "$(field Description)" == "Tessaro下载器 — "* ]] || fail "Description: $(field Description)"
# dpkg-shlibdeps ran: the libraries the binary links come with versions.
depends=$(field Depends)
for library in libc6 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libarchive13; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends lacks a versioned $library: $depends"
done

# --- file list -------------------------------------------------------------
# Only the program and its desktop files: no test, benchmark or fixture.
expected="./usr/bin/tessaro
./usr/share/applications/com.tessaro.downloader.desktop
./usr/share/icons/hicolor/128x128/apps/com.tessaro.downloader.png
./usr/share/icons/hicolor/256x256/apps/com.tessaro.downloader.png
./usr/share/icons/hicolor/32x32/apps/com.tessaro.downloader.png
./usr/share/metainfo/com.tessaro.downloader.metainfo.xml"
files=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $6}' | sort)
[[ "$files" == "$expected" ]] || fail "the package's files differ:
$(diff <(echo "$expected") <(echo "$files"))"
dpkg-deb -c "$deb" | awk '$1 == "-rwxr-xr-x" && $2 == "root/root" {print $6}' | grep -qx ./usr/bin/tessaro ||
  fail "/usr/bin/tessaro is not an executable owned by root"

# --- metadata --------------------------------------------------------------
tree=$scratch/tree
dpkg-deb -x "$deb" "$tree"
# Chinese has no capital letters, so the two capitalisation hints cannot apply;
# every other hint fails the validation (--strict). No network here: the
# metadata names no address for it to check anyway.
strict=(--no-net --strict
  --override=summary-first-word-not-capitalized=pedantic,description-first-word-not-capitalized=pedantic)
appstreamcli validate "${strict[@]}" "$tree/usr/share/metainfo/com.tessaro.downloader.metainfo.xml" ||
  fail "appstreamcli validate"
# The metadata, the desktop file it launches and the icon, as installed together.
appstreamcli validate-tree "${strict[@]}" "$tree" || fail "appstreamcli validate-tree"
desktop-file-validate "$tree/usr/share/applications/com.tessaro.downloader.desktop" ||
  fail "desktop-file-validate"

# --- install, answer, remove -----------------------------------------------
touched=1
# Recommends are installed as a user's apt would, whatever this machine's
# apt configuration says.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=120 \
  -o APT::Install-Recommends=true "$deb" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get install"; }
[[ "$(status_of $package)" == installed ]] || fail "$package is not installed after apt-get install"
for recommended in yt-dlp ffmpeg; do
  [[ "$(status_of $recommended)" == installed ]] || fail "recommended $recommended is not installed"
done
[[ -x /usr/bin/tessaro ]] || fail "/usr/bin/tessaro is not there"

timeout 120 python3 - <<'EOF' || fail "/usr/bin/tessaro --serve did not answer"
import http.client, json, os, shutil, subprocess, sys, tempfile

READY = "Tessaro下载器: http://127.0.0.1:"
home = tempfile.mkdtemp(prefix="tessaro-deb-home-")
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
           XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
           TESSARO_LOG="off")
server = subprocess.Popen(["/usr/bin/tessaro", "--serve", "--port", "0"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    line = server.stdout.readline()
    assert line.startswith(READY), f"no address: {line!r} {server.stderr.read() if server.poll() is not None else ''}"
    address, _, token = line.strip()[len(READY):].partition("/#token=")
    port = int(address.rstrip("/"))

    def ask(method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.request(method, path, body=body, headers={
            "Authorization": f"Bearer {token}", "Content-Type": "application/json"})
        response = conn.getresponse()
        data = response.read().decode()
        conn.close()
        assert response.status == 200, f"{path}: {response.status} {data}"
        return data

    page = ask("GET", "/")
    assert "<title>Tessaro下载器</title>" in page, f"the page: {page[:200]!r}"
    # The recommended packages are what the program finds in a fresh home.
    status = json.loads(ask("POST", "/ipc/check_ytdlp", "{}"))
    assert status["installed"] and status["ffmpeg_installed"], f"check_ytdlp: {status}"
    settings = json.loads(ask("POST", "/ipc/get_settings", "{}"))
    assert settings["output_dir"].startswith(home), f"get_settings: {settings}"
    print(f"ok: /usr/bin/tessaro answered on port {port}: yt-dlp {status['version']} "
          f"at {status['path']}, ffmpeg at {status['ffmpeg_path']}")
    server.terminate()
    code = server.wait(timeout=30)
    assert code == 0, f"exit status {code} after SIGTERM"
except AssertionError as failure:
    print(f"FAIL: {failure}", file=sys.stderr)
    sys.exit(1)
finally:
    if server.poll() is None:
        server.kill()
        server.wait()
    shutil.rmtree(home, ignore_errors=True)
EOF

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 $package \
  >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get purge"; }
[[ "$(status_of $package)" =~ ^(not-installed)?$ ]] || fail "$package is still $(status_of $package)"
while read -r file; do
  [[ ! -e "${file#.}" ]] || fail "${file#.} is still there after the purge"
done <<<"$expected"
echo "ok: $(basename "$deb") ($(stat -c %s "$deb") bytes) built, validated, installed, answered and purged"
