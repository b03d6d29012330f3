#!/usr/bin/env bash
# Pictures of the debug window on a virtual display: lineutil in
# administrator mode with a simulated serial box, the Debug button, the
# line choice with the signal preview (OUT-choosing.png), then a capture
# with the moving bands and the box's text lines (OUT-capturing.png).
#   scripts/screenshot-debug.sh OUT
# Needs xvfb-run, xdotool and ImageMagick's import; uses build/debug.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/debug/bin

if [ "${1:-}" = "--on-display" ]; then
  out=$2
  export QIR_PREFIX
  QIR_PREFIX=$(mktemp -d)
  trap '"$bin"/boxsim detach --all >/dev/null 2>&1 || true; rm -rf "$QIR_PREFIX"' EXIT
  "$bin"/boxsim attach --instance 5ABC0042 --port COM5 >/dev/null
  "$bin"/lineutil /Admin & pid=$!
  find_window() {
    for _ in $(seq 1 100); do
      w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
      [ -n "$w" ] && { echo "$w"; return; }
      sleep 0.1
    done
    echo "no window $1" >&2
    exit 1
  }
  main=$(find_window "QIR CallerID/Recorder Utility")
  sleep 1.8  # the first refresh selects the box
  xdotool mousemove --window "$main" 158 246 click 1  # Debug
  debug=$(find_window "^Debug$")
  sleep 1.2
  import -window root "$out-choosing.png"
  xdotool mousemove --window "$debug" 128 264 click 1  # Start Save
  sleep 1.5
  xdotool type --delay 20 "$(dirname "$out")/screenshot-capture.qird"
  xdotool key Return
  sleep 3.5
  import -window root "$out-capturing.png"
  xdotool mousemove --window "$debug" 128 264 click 1  # Stop
  sleep 0.5
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(realpath -m "$1")
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$out"
echo "$out-choosing.png $out-capturing.png"
