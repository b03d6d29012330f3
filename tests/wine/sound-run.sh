#!/usr/bin/env bash
# qirtool's self-test under Wine in a prefix of its own, with a simulated
# box that hears what PlaySound plays through ALSA (sound-env.sh). Needs the
# mingw build (build/win/bin/qirtool.exe); BOXSIM names a host boxsim, else
# one is built.
# Exits 0 with "skipped: <reason>" when something it needs is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

say() { echo "sound-run: $*"; }
skip() { say "skipped: $*"; exit 0; }
jobs=${QIR_JOBS:-$(nproc)}
. scripts/wine-env.sh
winbin=$root/build/win/bin
[ -f "$winbin/qirtool.exe" ] || skip "qirtool.exe not built (preset mingw)"
. tests/wine/sound-env.sh
reason=$(sound_missing) && skip "$reason"
host_boxsim

new_run qir-wine-sound
cleanup() {
  sound_bridge_stop
  end_run
}
trap cleanup EXIT

start_wine
sound_setup || { say "cannot choose Wine's ALSA driver"; exit 1; }
# Only the programs started here see this run's default device.
export ALSA_CONFIG_PATH=$sound_alsa_path
sound_bridge_start "$QIR_PREFIX/audio" "$run/bridge.log"

box_instance='5&2A1B3C4D&0&7'
"$boxsim" attach --prefix "$QIR_PREFIX" --port COM5 --instance "$box_instance"
ln -sfn "$(readlink "$QIR_PREFIX/dosdevices/com5")" "$WINEPREFIX/dosdevices/com5"
"$boxsim" recordings "$run/recordings"

say "qirtool.exe selftest on COM5, the box hearing through ALSA"
status=0
out=$(timeout 120 "$wine" "$winbin/qirtool.exe" selftest "$box_instance [COM5]" \
  --dir "$(winpath "$run/recordings")" 2>&1 | tr -d '\r') || status=$?
printf '%s\n' "$out" | sed 's/^/sound-run:   /'
sed 's/^/sound-run:   /' "$run/bridge.log"
heard=$(sound_heard "$run/bridge.log")
verdict=OK
[ $status -eq 0 ] || verdict="FAILED (exit $status)"
say "self-test: $verdict, $heard sounds reached the box"
exit $status
