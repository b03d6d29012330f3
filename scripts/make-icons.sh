#!/usr/bin/env bash
# Draws the programs' icons from plain shapes (ImageMagick), once: the
# results are checked in under packaging/windows/icons/, a PNG for the Qt
# windows and a multi-size .ico for the .exe and the installer, and under
# packaging/linux/icons/ each size of the windowed programs' icons for the
# desktop's hicolor theme.
#   scripts/make-icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=packaging/windows/icons
hicolor=packaging/linux/icons
mkdir -p "$out" "$hicolor"
command -v convert >/dev/null || { echo "make-icons: ImageMagick's convert is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A rounded tile in COLOUR with SHAPES (ImageMagick -draw primitives) on a
# 256-pixel canvas.
tile() {  # NAME COLOUR SHAPES...
  local name=$1 colour=$2
  shift 2
  local draw=(-fill "$colour" -stroke none -draw "roundrectangle 8,8 247,247 40,40")
  for s in "$@"; do draw+=(-draw "$s"); done
  convert -size 256x256 xc:none "${draw[@]}" -strip "$tmp/$name-256.png"
  for size in 16 24 32 48 64; do
    convert "$tmp/$name-256.png" -resize ${size}x${size} -strip "$tmp/$name-$size.png"
  done
  convert "$tmp/$name"-{16,24,32,48,64,256}.png "$out/$name.ico"
  convert "$tmp/$name-256.png" -resize 64x64 -strip "PNG32:$out/$name.png"
  # The console tool has no desktop entry.
  if [ "$name" != qirtool ]; then
    for size in 16 24 32 48 64 256; do
      convert "$tmp/$name-$size.png" -strip "PNG32:$hicolor/$name-$size.png"
    done
  fi
}

# lineutil: the box, its lit lamp and a signal on the line.
tile lineutil '#1f5fa8' \
  "fill white roundrectangle 44,70 212,186 18,18" \
  "fill #3cd03c circle 78,104 78,120" \
  "fill none stroke #1f5fa8 stroke-width 14 polyline 104,150 128,122 150,160 176,118 196,140"
# protoswitch: two arrows, one each way.
tile protoswitch '#c8641e' \
  "fill white polygon 48,84 164,84 164,52 216,104 164,156 164,124 48,124" \
  "fill #ffe0c0 polygon 208,172 92,172 92,140 40,192 92,244 92,212 208,212"
# qirtool: a console prompt.
tile qirtool '#2e3440' \
  "fill none stroke white stroke-width 22 polyline 60,80 116,128 60,176" \
  "fill white rectangle 132,166 200,186"
# qirview: a trace with its min/max columns under a magnifier's rim.
tile qirview '#2a7f62' \
  "fill none stroke white stroke-width 12 polyline 36,128 70,128 86,70 104,190 122,96 138,150 156,128 220,128" \
  "fill none stroke #d8f5e8 stroke-width 10 circle 150,128 150,196"
# qirbench: three boxes on a bench, each with its lit lamp.
tile qirbench '#6a3fa0' \
  "fill white roundrectangle 40,40 216,92 10,10" \
  "fill white roundrectangle 40,102 216,154 10,10" \
  "fill white roundrectangle 40,164 216,216 10,10" \
  "fill #3cd03c circle 70,66 70,78" \
  "fill #3cd03c circle 70,128 70,140" \
  "fill #3cd03c circle 70,190 70,202" \
  "fill #6a3fa0 rectangle 100,60 190,72" \
  "fill #6a3fa0 rectangle 100,122 190,134" \
  "fill #6a3fa0 rectangle 100,184 190,196"

# The viewer's debug file (.qird), for the file type: a page with the
# viewer's trace, as Explorer and the desktop show the file. Written as
# qird.ico for Windows and as the MIME type's icon for the hicolor theme.
page='fill white stroke #8a9a94 stroke-width 6 polygon 52,12 170,12 222,64 222,244 52,244 52,12'
fold='fill #d8e2de stroke #8a9a94 stroke-width 6 polygon 170,12 170,64 222,64'
trace='fill none stroke #2a7f62 stroke-width 14 polyline 68,150 92,150 106,100 124,200 142,118 158,170 176,150 206,150'
convert -size 256x256 xc:none -draw "$page" -draw "$fold" -draw "$trace" -strip "$tmp/qird-256.png"
for size in 16 24 32 48 64; do
  convert "$tmp/qird-256.png" -resize ${size}x${size} -strip "$tmp/qird-$size.png"
done
convert "$tmp/qird"-{16,24,32,48,64,256}.png "$out/qird.ico"
for size in 16 24 32 48 64 256; do
  convert "$tmp/qird-$size.png" -strip "PNG32:$hicolor/application-x-qir-debug-$size.png"
done
ls -l "$out" "$hicolor"
