#!/usr/bin/env bash
# Cross-builds the GUI-free programs for Windows and runs the Windows-side
# suite under Wine: a fresh prefix, COM ports linked to pseudo-terminals (a
# loopback line and a simulated box), the device list's registry keys
# imported into Wine's registry.
# Exits 0 with "skipped: <reason>" when the cross tools or Wine are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)

skip() { echo "test-wine: skipped: $*"; exit 0; }
command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "x86_64-w64-mingw32-g++-posix not installed"
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] || skip "libz-mingw-w64-dev not installed"
[ -f /usr/src/googletest/CMakeLists.txt ] || skip "googletest sources not installed"
command -v python3 >/dev/null || skip "python3 not installed"
jobs=${QIR_JOBS:-$(nproc)}
. scripts/wine-env.sh
echo "test-wine: cross build (preset mingw)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
winbin=$root/build/win/bin

# boxsim is Linux test equipment: BOXSIM names one already built
# (scripts/test.sh passes its own), else it is built in a host tree.
host_boxsim

run=$(mktemp -d /tmp/qir-wine.XXXXXX)
export WINEPREFIX=$run/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export QIR_PREFIX=$run/qir
mkdir -p "$QIR_PREFIX"
loop_pid=""
cleanup() {
  [ -n "$loop_pid" ] && kill "$loop_pid" 2>/dev/null || true
  "$boxsim" detach --prefix "$QIR_PREFIX" --all >/dev/null 2>&1 || true
  if [ -d "$WINEPREFIX" ]; then
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT

echo "test-wine: fresh prefix $WINEPREFIX"
# HKLM\HARDWARE is volatile: it lives only as long as the server, which
# therefore stays up for the whole run.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1

# COM6: a loopback line of our own.
python3 tests/wine/ptyloop.py "$WINEPREFIX/dosdevices/com6" &
loop_pid=$!
for _ in $(seq 50); do [ -L "$WINEPREFIX/dosdevices/com6" ] && break; sleep 0.1; done
[ -L "$WINEPREFIX/dosdevices/com6" ] || { echo "test-wine: loopback line did not start"; exit 1; }
export QIR_WINE_LOOP_PORT=COM6

# COM5: a simulated box; Wine's link points at the same pseudo-terminal.
box_instance='5&2A1B3C4D&0&1'
"$boxsim" attach --prefix "$QIR_PREFIX" --port COM5 --instance "$box_instance"
ln -sfn "$(readlink "$QIR_PREFIX/dosdevices/com5")" "$WINEPREFIX/dosdevices/com5"
export QIR_WINE_BOX_PORT=COM5

# The device list's keys: present USB-serial boxes on COM5 and COM6, a
# built-in port on COM8, a box seen before on COM9, a libusbK box.
enum='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_0403&PID_6002'
cat >"$run/list.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]
"\\\\Device\\\\USBSER000"="COM5"
"\\\\Device\\\\USBSER001"="COM6"
"\\\\Device\\\\USBSER002"="LPT1"
"\\\\Device\\\\Serial7"="COM8"

[$enum\\$box_instance]
"Service"="usbser"
"FriendlyName"="USB Serial Port (COM5)"

[$enum\\B0GONE]
"Service"="USBSER"
"FriendlyName"="USB Serial Port (COM9)"

[$enum\\C0LIBUSBK]
"Service"="libusbK"
"FriendlyName"="QIR box (COM6)"

[$enum\\D0BUILTIN]
"Service"="USBSER"
"FriendlyName"="Communications Port (COM8)"

[$enum\\E0SECOND]
"Service"="UsbSer"
"FriendlyName"="Second name (COM5) for the same port"

[$enum\\F0LOOP]
"Service"="USBSER"
"FriendlyName"="usb serial port (com6)"
REG
"$wine" reg import "$(sed 's|/|\\|g; s|^|Z:|' <<<"$run/list.reg")" >/dev/null 2>&1 ||
  { echo "test-wine: reg import failed"; exit 1; }
expected="$box_instance [COM5]|E0SECOND [COM5]|F0LOOP [COM6]"
export QIR_WINE_LIST_EXPECT="$expected"

status=0
failed=()
noted=()
fail() { failed+=("$1"); status=1; }
# A working folder of its own, so nothing beside the tests is found there.
cd "$run"
echo "test-wine: running qir_wine_tests.exe"
timeout 900 "$wine" "$winbin/qir_wine_tests.exe" --gtest_color=no || fail "qir_wine_tests.exe"

echo "test-wine: qirtool.exe list"
listed=$(timeout 120 "$wine" "$winbin/qirtool.exe" list | tr -d '\r' | paste -sd '|') || fail "qirtool.exe list"
if [ "$listed" = "$expected" ]; then
  echo "test-wine: qirtool.exe list: OK ($listed)"
else
  echo "test-wine: qirtool.exe list: got '$listed', expected '$expected'"
  fail "qirtool.exe list"
fi


# Persian text and paths, as a technician with a Persian folder meets them.
# The texts expected are the switcher's own, taken from its source.
text_of() { sed -n "s/.*$1\[\] = \"\(.*\)\";/\1/p" "$root/switcher/SwitcherTexts.h"; }
identified=$(text_of kTextIdentified)
no_connection=$(text_of kTextNoConnection)
check() {  # WHAT, then a command that succeeds when it holds
  local what=$1
  shift
  if "$@"; then
    echo "test-wine: $what: OK"
  else
    echo "test-wine: $what: FAILED ($(printf '%q ' "$@" | head -c 600))"
    fail "$what"
  fi
}
has() { grep -qF -- "$2" <<<"$1"; }

echo "test-wine: qirtool.exe protocol, on Wine's console and into a pipe"
# On a terminal Wine gives the program a console (conhost) that draws onto
# it: what arrives is what that console shows.
on_console=$(python3 "$root/tests/wine/ptyrun.py" 60 "$wine" "$winbin/qirtool.exe" protocol COM5) ||
  true
check "console shows '$identified'" has "$on_console" "$identified (COM5,"
on_console=$(python3 "$root/tests/wine/ptyrun.py" 60 "$wine" "$winbin/qirtool.exe" protocol COM97) ||
  true
check "console shows '$no_connection'" has "$on_console" "COM97: $no_connection"
piped=$(timeout 60 "$wine" "$winbin/qirtool.exe" protocol COM5 | od -An -tx1 | tr -d ' \n') || true
check "pipe holds the UTF-8 bytes" has "$piped" "$(printf '%s' "$identified" | od -An -tx1 | tr -d ' \n')"

echo "test-wine: files in a Persian folder"
fa=$run/فایل
mkdir -p "$fa" "$run/ascii"
# A debug file: a header (name, option flags, line count, line) and
# samples of two lines, as one raw deflate stream.
python3 - "$fa/ثبت.qird" "$run/ascii/capture.qird" <<'PY'
import struct, sys, zlib
body = b"QIR-TEST\0" + bytes([0, 0, 2, 0])
body += b"".join(struct.pack("<H", (i * 7919) & 0xFFFF) for i in range(4000))
z = zlib.compressobj(1, zlib.DEFLATED, -15)
data = z.compress(body) + z.flush()
for path in sys.argv[1:]:
    open(path, "wb").write(data)
PY
decode() {  # FOLDER NAME: decodes NAME.qird there into NAME.csv and NAME.wav
  timeout 120 "$wine" "$winbin/qirtool.exe" decode "$(winpath "$1/$2.qird")" \
    --csv "$(winpath "$1/$2.csv")" --wav 1 "$(winpath "$1/$2.wav")" | tr -d '\r'
}
report_fa=$(decode "$fa" ثبت) || fail "decode the Persian-named file"
report_ascii=$(decode "$run/ascii" capture) || fail "decode from an ASCII path"
check "decode reads the Persian-named file" has "$report_fa" "Device: QIR-TEST"
check "same report as from an ASCII path" [ "$report_fa" = "$report_ascii" ]
check "CSV export there, same bytes" cmp "$fa/ثبت.csv" "$run/ascii/capture.csv"
check "WAV export there, same bytes" cmp "$fa/ثبت.wav" "$run/ascii/capture.wav"
# Its exit status goes with what it printed, so a failure shows both. This
# once printed nothing that was seen (in two full runs of many, never alone):
# a second try tells a lost start from a wrong text, and is reported at the end.
decode_missing() {
  timeout 120 "$wine" "$winbin/qirtool.exe" decode "$(winpath "$fa/نیست.qird")" 2>&1 | tr -d '\r'
  echo "(exit ${PIPESTATUS[0]})"
}
missing_said="Cannot read $(winpath "$fa/نیست.qird"):"
missing=$(decode_missing)
if ! has "$missing" "$missing_said"; then
  noted+=("the missing-file decode printed '$missing' at first; tried again")
  echo "test-wine: ${noted[-1]}"
  missing=$(decode_missing)
fi
check "a missing file fails" has "$missing" "(exit 1)"
check "the path printed is the UTF-8 path" has "$missing" "$missing_said"

head -c 3000 /dev/urandom >"$fa/تصویر.bin"
packed=$(timeout 60 "$wine" "$winbin/qirtool.exe" pack --version V9.1 --image "$(winpath "$fa/تصویر.bin")" \
  --record-size 64 -o "$(winpath "$fa/new.qiru")" | tr -d '\r') || fail "qirtool.exe pack"
check "pack writes new.qiru there" [ -s "$fa/new.qiru" ]
check "pack prints its path" has "$packed" "$(winpath "$fa/new.qiru"): "

# monitor --log: the box's answers to "@" land in the log.
log=$fa/گزارش.log
mkfifo "$run/monitor.in"
timeout 120 "$wine" "$winbin/qirtool.exe" monitor "$box_instance [COM5]" --log "$(winpath "$log")" \
  <"$run/monitor.in" >"$run/monitor.out" 2>&1 &
monitor_pid=$!
exec 7>"$run/monitor.in"
for _ in $(seq 60); do
  [ -s "$log" ] && break
  echo '@' >&7 || break
  sleep 0.5
done
exec 7>&-
kill "$monitor_pid" 2>/dev/null || true
wait "$monitor_pid" 2>/dev/null || true
check "monitor --log writes there" [ -s "$log" ]

# The program in a Persian folder finds qir.ini beside it: with a marker no
# box has, the box on COM5 is not recognised.
app=$fa/برنامه
mkdir -p "$app"
cp "$winbin"/qirtool.exe "$winbin"/*.dll "$app/"
printf 'identMarker=NoSuchBox\r\n' >"$app/qir.ini"
beside=$(timeout 120 "$wine" "$app/qirtool.exe" protocol COM5 2>&1 | tr -d '\r') || true
check "qir.ini beside the program is read" has "$beside" "COM5: $no_connection"

# A USB box, reached through our Windows libusbK stand-in (test equipment,
# never packaged) on the simulator's loopback port. The programs load
# libusbK.dll from their own folder only, so it goes beside a copy of them.
# The same steps on a second box through the Linux qirtool give what the
# Windows run must match.
echo "test-wine: a USB box through libusbK.dll"
usbapp=$run/usb
mkdir -p "$usbapp"
cp "$winbin"/qirtool.exe "$winbin"/*.dll "$winbin"/usb-standin/libusbK.dll "$usbapp/"
linux_qirtool=${QIRTOOL:-$(dirname "$boxsim")/qirtool}
if [ ! -x "$linux_qirtool" ]; then
  check "a Linux qirtool beside boxsim ($linux_qirtool)" false
else
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance WUSB --drop-ms 300 >/dev/null
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance LUSB --drop-ms 300 >/dev/null
  wtool() { timeout 120 "$wine" "$usbapp/qirtool.exe" "$@" | tr -d '\r'; }
  ltool() { timeout 120 "$linux_qirtool" "$@"; }
  usb_listed=$(wtool list | grep -E '^(W|L)USB$' | LC_ALL=C sort | paste -sd '|') || true
  check "qirtool.exe list shows both USB boxes" [ "$usb_listed" = "LUSB|WUSB" ]

  w_sent=$(wtool send WUSB '@' --wait 1000) || fail "qirtool.exe send"
  l_sent=$(ltool send LUSB '@' --wait 1000) || fail "Linux qirtool send"
  check "qirtool.exe send: the box answers" [ -n "$w_sent" ]
  check "qirtool.exe send: the same answer as on Linux" [ "$w_sent" = "$l_sent" ]

  "$boxsim" firmware --version 'QIR-4L 1.21' --size 12000 -o "$run/fw.bin" >/dev/null
  ltool pack --version 'QIR-4L 1.21' --image "$run/fw.bin" --record-size 240 -o "$run/fw.qiru" >/dev/null
  w_update=$(wtool update WUSB "$(winpath "$run/fw.qiru")" --yes) || fail "qirtool.exe update"
  ltool update LUSB "$run/fw.qiru" --yes >/dev/null || fail "Linux qirtool update"
  check "qirtool.exe update succeeds" has "$w_update" "Operation was done successfully!"
  check "qirtool.exe update: old and new version" has "$w_update" "New Version: QIR-4L 1.21"
  w_log=$("$boxsim" log --prefix "$QIR_PREFIX" WUSB)
  check "qirtool.exe update: the box received every record, as from Linux" \
    [ -n "$w_log" -a "$w_log" = "$("$boxsim" log --prefix "$QIR_PREFIX" LUSB)" ]

  # The samples follow the clock, so two captures never match; one file
  # decodes to the same bytes on both sides, and its header is the box's.
  wtool capture WUSB --line 1 --seconds 1.5 "$(winpath "$run/usb.qird")" >"$run/capture.out" || fail "qirtool.exe capture"
  check "qirtool.exe capture writes the file" [ -s "$run/usb.qird" ]
  w_report=$(wtool decode "$(winpath "$run/usb.qird")" --csv "$(winpath "$run/usb-w.csv")" \
    --wav 1 "$(winpath "$run/usb-w.wav")") || fail "qirtool.exe decode of the USB capture"
  l_report=$(ltool decode "$run/usb.qird" --csv "$run/usb-l.csv" --wav 1 "$run/usb-l.wav") || fail "Linux decode of the USB capture"
  check "the capture decodes on Linux: the box's name" has "$l_report" "Device: WUSB"
  check "the capture decodes on Linux: no damage" eval '! grep -qE "ends before|damaged" <<<"$l_report"'
  check "the same report on Linux as under Wine" [ "$l_report" = "$w_report" ]
  # The CSV is a text file: Windows ends its lines with CR LF.
  check "the same CSV bytes, but for the line ends" cmp "$run/usb-l.csv" <(tr -d '\r' <"$run/usb-w.csv")
  check "the Windows CSV ends its lines with CR LF" [ "$(head -c 36 "$run/usb-w.csv" | tail -c 2 | od -An -tx1 | tr -d ' ')" = 0d0a ]
  check "the same WAV bytes" cmp "$run/usb-l.wav" "$run/usb-w.wav"
  # A capture of the same box settings on Linux: the same header, up to the
  # number of sample groups, which follows the clock; the same text lines.
  ltool capture LUSB --line 1 --seconds 1.5 "$run/usb-l.qird" >/dev/null || fail "Linux capture"
  l_capture=$(ltool decode "$run/usb-l.qird") || fail "Linux decode of its capture"
  header() { sed -n '/^Groups:/q;p' <<<"$1" | sed 's/^Device: LUSB$/Device: WUSB/'; }
  check "the same header as a Linux capture" [ "$(header "$l_report")" = "$(header "$l_capture")" ]
  check "the box's idle line in both" eval 'has "$l_report" " L1N idle" && has "$l_capture" " L1N idle"'

  # The many-box commands on the USB boxes. Serial updates cannot run under
  # Wine (it puts only standard rates on a line, and the update mode is
  # asked for at 123456789), so the serial ports leave the list first.
  "$wine" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /f >/dev/null 2>&1 || true
  "$boxsim" firmware --version 'QIR-4L 1.22' --size 12000 -o "$run/fw2.bin" >/dev/null
  ltool pack --version 'QIR-4L 1.22' --image "$run/fw2.bin" --record-size 240 -o "$run/fw2.qiru" >/dev/null
  w_all=$(wtool update --all "$(winpath "$run/fw2.qiru")" --yes --csv "$(winpath "$run/all.csv")") ||
    fail "qirtool.exe update --all"
  version_of() { "$boxsim" status --prefix "$QIR_PREFIX" "$1" | sed -n 's/^version: //p'; }
  check "qirtool.exe update --all updates both USB boxes" \
    eval '[ "$(version_of WUSB)|$(version_of LUSB)" = "QIR-4L 1.22|QIR-4L 1.22" ]'
  check "qirtool.exe update --all: a CSV row per box" [ "$(tr -d '\r' <"$run/all.csv" | grep -c 'USB,')" = 2 ]
  w_query=$(wtool list --json --query) || fail "qirtool.exe list --json --query"
  check "qirtool.exe list --json --query: both boxes give their model" python3 -c '
import json, sys
rows = json.loads(sys.argv[1])
assert sorted((r["entry"], r["model"]) for r in rows) == [("LUSB", "QIR-4LINE"), ("WUSB", "QIR-4LINE")], rows
' "$w_query"
  w_doctor=$(wtool doctor WUSB) || fail "qirtool.exe doctor"
  check "qirtool.exe doctor: the system" has "$w_doctor" "System: Windows "
  check "qirtool.exe doctor: where libusbK came from" has "$w_doctor" "libusbK: loaded from "
  check "qirtool.exe doctor: the box's model answer" has "$w_doctor" "model answer: QIR-4LINE (4 lines)"
  check "qirtool.exe doctor: the debug handshake's reply" has "$w_doctor" "debug handshake: stream id 0x"
  w_doctor_json=$(wtool doctor --json WUSB) || fail "qirtool.exe doctor --json"
  check "qirtool.exe doctor --json parses" python3 -c '
import json, sys
r = json.loads(sys.argv[1])
assert r["box"]["identify"]["recognised"] and len(r["boxes"]) == 2, r
' "$w_doctor_json"

fi

# The self-test sound, through Wine's ALSA driver to the simulated box.
BOXSIM=$boxsim "$root/tests/wine/sound-run.sh" || fail "sound-run.sh"
BOXSIM=$boxsim "$root/scripts/test-wine-gui.sh" || fail "test-wine-gui.sh"
# The failures again at the end, where a log cut to its tail still shows them.
for what in "${noted[@]}"; do echo "test-wine: noted: $what"; done
for what in "${failed[@]}"; do echo "test-wine: failed: $what"; done
echo "test-wine: $([ $status -eq 0 ] && echo PASSED || echo FAILED) in $(( $(date +%s) - started )) s"
exit $status
