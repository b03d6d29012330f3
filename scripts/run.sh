#!/usr/bin/env bash
# Installs what is missing, builds, attaches two simulated boxes (one serial,
# one USB) in a private prefix and starts `lineutil /Admin` in a working
# directory that holds the terminal's two test recordings. Without a display
# it runs on a virtual one, saves a screenshot and prints its path.
# Extra arguments replace "/Admin"; "--protoswitch" starts the protocol
# switcher instead, with the serial box on COM7.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=$PWD/build/release/bin

export QIR_PREFIX=${QIR_PREFIX:-$PWD/build/demo-prefix}
mkdir -p "$QIR_PREFIX"
cleanup() { "$bin/boxsim" detach --all >/dev/null 2>&1 || true; }
trap cleanup EXIT
cleanup

"$bin/boxsim" attach --port COM7 --instance "5&2A1B3C4D&0&1" --version "QIR-4L 1.20"
"$bin/boxsim" attach --usb --instance QIR8L00042 --version "QIR-8L 2.03" --lines 8

# A sample update file for the Update action.
"$bin/boxsim" firmware --version "QIR-4L 1.21" --size 60000 -o "$QIR_PREFIX/firmware.bin"
"$bin/qirtool" pack --version "QIR-4L 1.21" --image "$QIR_PREFIX/firmware.bin" \
  --record-size 240 -o "$QIR_PREFIX/QIR-4L 1.21.qiru"
echo "Sample update file: $QIR_PREFIX/QIR-4L 1.21.qiru"
echo "Devices: $("$bin/qirtool" list | paste -sd ';')"

# The terminal's self-test plays these from the program's working directory.
work=$QIR_PREFIX/work
mkdir -p "$work"
"$bin/boxsim" recordings "$work"
echo "Working directory with the test recordings: $work"

program=lineutil args=("$@")
[ ${#args[@]} -gt 0 ] || args=(/Admin)
if [ "${1:-}" = "--protoswitch" ]; then
  program=protoswitch args=()
  export WINDOW_TITLE=Varonel
fi
root=$PWD
if [ -n "${DISPLAY:-}" ]; then
  (cd "$work" && "$bin/$program" "${args[@]}")
else
  shot=${SCREENSHOT:-$root/build/$program.png}
  (cd "$work" && LINEUTIL="$bin/$program" "$root/scripts/screenshot.sh" "$shot" "${args[@]}")
fi
