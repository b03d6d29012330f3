#!/usr/bin/env bash
# Draws Image1.jpg, the window's picture: a telephone and its line running
# into a caller-ID box, and the box's cable to a computer. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 458x224 gradient:'#f3f6f9-#cdd8e2' \
  -stroke '#4f6478' -strokewidth 5 -fill none \
  -draw "path 'M 120,150 C 150,150 150,120 180,120'" \
  -draw "path 'M 300,120 C 330,120 330,150 352,150'" \
  -stroke '#2f3f4f' -strokewidth 3 -fill '#e9eef3' \
  -draw "roundrectangle 20,120 120,190 14,14" \
  -fill '#3d4f61' -draw "roundrectangle 14,92 126,122 16,16" \
  -fill '#c9d3dc' -stroke '#2f3f4f' -strokewidth 2 \
  -draw "rectangle 40,135 100,140" -draw "rectangle 40,150 100,155" -draw "rectangle 40,165 100,170" \
  -stroke '#27465c' -strokewidth 3 -fill '#5fa9c0' \
  -draw "roundrectangle 180,90 300,160 10,10" \
  -stroke none -fill '#e8f6fa' -draw "rectangle 196,104 284,124" \
  -fill '#2f3f4f' -font DejaVu-Sans-Bold -pointsize 15 -draw "text 208,120 'QIR'" \
  -fill '#7dff9a' -draw "circle 200,144 200,139" -draw "circle 220,144 220,139" \
  -fill '#ffd26a' -draw "circle 240,144 240,139" -fill '#7dff9a' -draw "circle 260,144 260,139" \
  -stroke '#2f3f4f' -strokewidth 3 -fill '#fbfcfd' \
  -draw "roundrectangle 352,70 442,140 6,6" \
  -fill '#bfe3ec' -draw "rectangle 362,80 432,130" \
  -fill '#3d4f61' -draw "rectangle 390,140 404,158" -draw "roundrectangle 366,158 428,168 4,4" \
  -resize 229x112 -quality 88 Image1.jpg
