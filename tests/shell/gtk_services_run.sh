#!/usr/bin/env bash
# Runs the desktop services' platform test on a virtual display and a session
# bus of its own, with data and configuration folders that hold only what the
# test puts there, so no handler or file manager of the machine answers in
# place of the test's own. The bus daemon, too, looks for services to start on
# demand only in XDG_DATA_DIRS.
#
# usage: run.sh BINARY [gtest options]
set -euo pipefail

binary=$(realpath "$1")
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export TESSARO_DESKTOP_SCRATCH=$scratch
export HOME=$scratch/home
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export XDG_DATA_DIRS=$scratch/none XDG_CONFIG_DIRS=$scratch/none
export XDG_RUNTIME_DIR=$scratch/runtime
# No accessibility bus runs here; GTK would only warn about it.
export NO_AT_BRIDGE=1
mkdir -p "$HOME" "$scratch/none" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb-run -a -s "-screen 0 640x480x24" dbus-run-session -- "$binary" "$@"
