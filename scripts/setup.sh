#!/usr/bin/env bash
# Installs what Tessaro下载器 needs on Debian 12 (as root) and builds the given
# CMake presets. Safe to run again: each step is skipped when already done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

log() { printf '\033[1;33m==>\033[0m %s\n' "$*" >&2; }

# 1. Debian packages, only when one is missing (apt-get update is slow).
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' scripts/apt-packages.txt)
missing=()
for pkg in "${wanted[@]}"; do
  # Node and npm may come from elsewhere than Debian; what counts is that they run.
  if [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; then
    command -v "${pkg/nodejs/node}" >/dev/null && continue
  fi
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# 2. A Node.js the page's tools accept: the machine's own, or Node 22 from the
# npm registry in .tools/node when the machine's is older (Debian 12's is 18).
# Its bin goes first on PATH for the install and the builds below.
# shellcheck source=scripts/node.sh
source scripts/node.sh
bring_page_node

# 3. The page's packages, when the lock file changed since the last install.
lock_hash=$(sha256sum web/package-lock.json | cut -d' ' -f1)
stamp=web/node_modules/.tessaro-lock-hash
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  log "npm ci in web/"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" >"$stamp"
fi

# 4. Format check, then the builds asked for.
if [ "${TESSARO_SKIP_FORMAT:-}" != 1 ]; then
  mapfile -t sources < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' \
    'tests/*.hpp' 'tools/*.cpp' 'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
  if [ ${#sources[@]} -gt 0 ] && ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/tessaro-format.log; then
    head -40 /tmp/tessaro-format.log >&2
    log "clang-format: the files above are not formatted (run: clang-format -i <file>)"
    exit 1
  fi
fi
for preset in "$@"; do
  log "building preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -- -j"$(nproc)"
done
