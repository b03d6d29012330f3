# Sourced by the Wine runs whose programs play to a simulated box: Wine is
# told to use ALSA, and ALSA's default device (for the programs given
# $sound_alsa_path as ALSA_CONFIG_PATH only) converts to 16-bit mono and
# writes the samples into a FIFO; soundbridge.py hands them to the boxes'
# sound inlet as the Linux player does.
# Needs $root, and $run, $wine and $WINEPREFIX from wine-env.sh.
sound_rate=48000
sound_bridge_pid=""

# Says what this machine lacks for it, if anything.
sound_missing() {
  command -v python3 >/dev/null || { echo "python3 not installed"; return 0; }
  [ -f /usr/share/alsa/alsa.conf ] || { echo "/usr/share/alsa/alsa.conf missing (libasound2)"; return 0; }
  [ -n "$(find /usr/lib /usr/lib64 -path '*x86_64-unix/winealsa.so' 2>/dev/null | head -1)" ] ||
    { echo "Wine's ALSA driver (x86_64-unix/winealsa.so) not installed"; return 0; }
  return 1
}

# The FIFO, this run's ALSA configuration in $sound_alsa_path, and the
# prefix's choice of driver; after start_wine.
sound_setup() {
  sound_fifo=$run/sound.fifo
  mkfifo "$sound_fifo"
  cat >"$run/asound.conf" <<CONF
pcm.!default {
  type plug
  slave { pcm "qir_tap"; format S16_LE; channels 1; rate $sound_rate }
}
pcm.qir_tap {
  type file
  slave.pcm "null"
  file "$sound_fifo"
  format "raw"
}
CONF
  # Read after the system's own, so this run's default device wins.
  sound_alsa_path="/usr/share/alsa/alsa.conf:$run/asound.conf"
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
}

# Hands what reaches the FIFO to the boxes listening in INLET-FOLDER; a
# folder without boxes makes the sound go nowhere. Until sound_bridge_stop.
sound_bridge_start() {  # INLET-FOLDER LOG
  python3 "$root/tests/wine/soundbridge.py" "$sound_fifo" "$1" "$sound_rate" >"$2" 2>&1 &
  sound_bridge_pid=$!
}
sound_bridge_stop() {
  [ -n "$sound_bridge_pid" ] || return 0
  kill "$sound_bridge_pid" 2>/dev/null || true
  wait "$sound_bridge_pid" 2>/dev/null || true
  sound_bridge_pid=""
}

# How many sounds reached at least one box, from the bridge's LOG.
sound_heard() { grep -c ' to [1-9][0-9]* box' "$1" || true; }
