#!/usr/bin/env bash
# The programs' windows show their icon (the Qt resource the .exe's icon is
# drawn from), read as an X client sees it on a virtual display, and open
# their About box on F1.
#   window_icon_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
for tool in Xvfb xdotool xprop; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# -noreset: a server that resets when the last client leaves refuses the
# next program for a moment, which failed the run on a busy machine.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FAILED: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$tmp/display") QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$tmp QIR_PREFIX=$tmp/prefix
mkdir -p "$QIR_PREFIX"

status=0
for program in lineutil protoswitch qirview qirbench; do
  [ -x "$bin/$program" ] || { echo "$program: not built"; status=1; continue; }
  (cd "$tmp" && exec "$bin/$program" >"$tmp/$program.log" 2>&1) &
  pid=$!
  pids+=($pid)
  window=""
  # A sanitizer build on a busy machine can take many seconds to its first window.
  for _ in $(seq 900); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "$program: no window ($(kill -0 "$pid" 2>/dev/null && echo "still running" || echo "it ended"))"
    sed 's/^/  /' "$tmp/$program.log"
    status=1
  else
    if icon=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon (64 x 64)'); then
      echo "$program: the window shows the 64x64 program icon"
    else
      echo "$program: the window has no icon of its own ($(xprop -id "$window" _NET_WM_ICON | head -c 80))"
      status=1
    fi
    # X11 gives a program no system menu: its About entry answers F1. The
    # switcher opens with its search's message over the window: closed first.
    if [ $program = protoswitch ]; then
      xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
      for _ in $(seq 100); do
        window=$(xdotool search --all --onlyvisible --pid "$pid" --name 'Varonel' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
      done
    fi
    xdotool windowfocus --sync "$window" key F1 2>/dev/null || true
    about=""
    for _ in $(seq 100); do
      about=$(xdotool search --all --onlyvisible --pid "$pid" --name '^About ' 2>/dev/null | head -n 1 || true)
      [ -n "$about" ] && break
      sleep 0.1
    done
    if [ -n "$about" ]; then
      echo "$program: F1 opened '$(xdotool getwindowname "$about")'"
    else
      echo "$program: F1 opened no About box"
      status=1
    fi
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
exit $status
