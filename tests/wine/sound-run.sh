#!/usr/bin/env bash
# The terminal's self-test under Wine with a simulated box that hears what
# PlaySound plays: in a prefix of its own Wine is told to use ALSA, whose
# default device (this run's configuration only) converts to 16-bit mono
# and writes the samples into a FIFO; soundbridge.py hands them to the
# box's sound inlet as the Linux player does. Needs the mingw build
# (build/win/bin/qirtool.exe); BOXSIM names a host boxsim, else one is built.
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
command -v python3 >/dev/null || skip "python3 not installed"
alsa_conf=/usr/share/alsa/alsa.conf
[ -f "$alsa_conf" ] || skip "$alsa_conf missing (libasound2)"
[ -n "$(find /usr/lib /usr/lib64 -path '*x86_64-unix/winealsa.so' 2>/dev/null | head -1)" ] ||
  skip "Wine's ALSA driver (x86_64-unix/winealsa.so) not installed"
host_boxsim

rate=48000
new_run qir-wine-sound
bridge_pid=""
cleanup() {
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null || true
  end_run
}
trap cleanup EXIT

fifo=$run/sound.fifo
mkfifo "$fifo"
cat >"$run/asound.conf" <<CONF
pcm.!default {
  type plug
  slave { pcm "qir_tap"; format S16_LE; channels 1; rate $rate }
}
pcm.qir_tap {
  type file
  slave.pcm "null"
  file "$fifo"
  format "raw"
}
CONF
# Read after the system's own, so this run's default device wins; only the
# programs started here see it.
export ALSA_CONFIG_PATH="$alsa_conf:$run/asound.conf"

start_wine
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 ||
  { say "cannot choose Wine's ALSA driver"; exit 1; }

python3 "$root/tests/wine/soundbridge.py" "$fifo" "$QIR_PREFIX/audio" "$rate" \
  >"$run/bridge.log" 2>&1 &
bridge_pid=$!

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
heard=$(grep -c ' to [1-9][0-9]* box' "$run/bridge.log" || true)
verdict=OK
[ $status -eq 0 ] || verdict="FAILED (exit $status)"
say "self-test: $verdict, $heard sounds reached the box"
exit $status
