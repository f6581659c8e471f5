#!/usr/bin/env bash
# Draws the application mark (a rounded amber square with a white down-arrow
# over a tray line) and writes every icon size the packages need into icons/.
# Run once by hand after changing the artwork; the results are kept in the
# repository so that a build never needs ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/icons"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The master is drawn at 1024 px; the arrow is a shaft plus a head, and the
# tray a thick rounded bar, all in white on amber with a darker amber rim so
# the mark still reads on a light panel.
convert -size 1024x1024 xc:none \
  -fill '#f59e0b' -stroke '#d97706' -strokewidth 24 \
  -draw 'roundrectangle 72,72 952,952 200,200' \
  -stroke none -fill white \
  -draw 'roundrectangle 452,230 572,560 40,40' \
  -draw 'polygon 300,500 724,500 512,730' \
  -draw 'roundrectangle 290,770 734,850 40,40' \
  "$work/master.png"

size() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip -depth 8 "PNG32:$2"; }
size 32 "$out/32x32.png"
size 128 "$out/128x128.png"
size 256 "$out/128x128@2x.png"
for s in 16 32 48 64 256 512; do size "$s" "$work/$s.png"; done
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" "ICO:$out/icon.ico"
python3 "$root/tools/write_icns.py" "$out/icon.icns" \
  icp4="$work/16.png" icp5="$work/32.png" ic12="$work/64.png" \
  ic07="$out/128x128.png" ic08="$work/256.png" ic13="$work/256.png" ic09="$work/512.png"
