#!/usr/bin/env bash
# Pictures of qirview on a virtual display of 1024 x 768: a capture opened
# and its lines decoded (OUT-open.png), then the first finding clicked
# (OUT-finding.png).
#   scripts/screenshot-qirview.sh CAPTURE OUT [SECONDS [RATE]]
# SECONDS (default 30) is how long the reading and the decoding are given.
# Needs xvfb-run, xdotool and ImageMagick's import; uses build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/release/bin

if [ "${1:-}" = "--on-display" ]; then
  capture=$2 out=$3 wait=$4 rate=$5
  export XDG_CONFIG_HOME
  XDG_CONFIG_HOME=$(mktemp -d)
  mkdir -p "$XDG_CONFIG_HOME/QIR"
  printf '[General]\nsampleRate=%s\n' "$rate" >"$XDG_CONFIG_HOME/QIR/qirview.conf"
  trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
  "$bin"/qirview "$capture" & pid=$!
  for _ in $(seq 1 100); do
    w=$(xdotool search --name "QIR Debug Viewer" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || { echo "no window" >&2; exit 1; }
  sleep "$wait"
  import -window root "$out-open.png"
  xdotool mousemove --window "$w" 815 41 click 1  # the Findings tab
  sleep 0.5
  xdotool mousemove --window "$w" 860 100 click 1  # its first finding
  sleep 1.5
  import -window root "$out-finding.png"
  xdotool mousemove --window "$w" 250 200 click --repeat 2 --delay 80 1
  sleep 0.3
  xdotool mousemove --window "$w" 520 200 click --repeat 2 --delay 80 1
  sleep 0.3
  xdotool mousemove --window "$w" 400 380
  sleep 0.5
  import -window root "$out-cursors.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

[ $# -ge 2 ] || { echo "usage: $0 CAPTURE OUT [SECONDS]" >&2; exit 2; }
capture=$(realpath "$1")
out=$(realpath -m "$2")
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$capture" "$out" "${3:-30}" "${4:-8000}"
echo "$out-open.png $out-finding.png $out-cursors.png"
