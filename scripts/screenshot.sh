#!/usr/bin/env bash
# Starts lineutil on a virtual display, saves a picture of the screen and
# prints its path.
#   scripts/screenshot.sh OUT.png [lineutil arguments...]
# LINEUTIL names the program (default: the newest build/*/bin/lineutil),
# WINDOW_TITLE a part of the title of the window to wait for.
# QIR_PREFIX is passed through; without it a fresh empty prefix is used.
set -euo pipefail

# Runs on the virtual display: start the program, wait for its window, let
# the first refresh tick pass, take the picture, end the program.
if [ "${1:-}" = "--on-display" ]; then
  out=$2 program=$3
  shift 3
  "$program" "$@" &
  pid=$!
  for _ in $(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -qF "${WINDOW_TITLE:-\"QIR CallerID/Recorder Utility\"}" && break
    kill -0 "$pid" 2>/dev/null || { echo "lineutil ended before its window showed" >&2; exit 1; }
    sleep 0.1
  done
  sleep 1.5
  import -window root "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

if [ $# -lt 1 ]; then
  echo "usage: $0 OUT.png [lineutil arguments...]" >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
root=$(cd "$(dirname "$0")/.." && pwd)

program=${LINEUTIL:-}
if [ -z "$program" ]; then
  program=$(ls -t "$root"/build/*/bin/lineutil 2>/dev/null | head -n 1 || true)
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "lineutil not found; build it or set LINEUTIL" >&2
  exit 1
fi
export QIR_PREFIX=${QIR_PREFIX:-$(mktemp -d)}
mkdir -p "$(dirname "$out")"

xvfb-run -a -s "-screen 0 800x600x24" "$(realpath "$0")" --on-display "$out" "$program" "$@"
echo "$out"
