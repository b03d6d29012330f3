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
jobs=$(nproc)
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
# A working folder of its own, so nothing beside the tests is found there.
cd "$run"
echo "test-wine: running qir_wine_tests.exe"
timeout 900 "$wine" "$winbin/qir_wine_tests.exe" --gtest_color=no || status=$?

echo "test-wine: qirtool.exe list"
listed=$(timeout 120 "$wine" "$winbin/qirtool.exe" list | tr -d '\r' | paste -sd '|') || status=1
if [ "$listed" = "$expected" ]; then
  echo "test-wine: qirtool.exe list: OK ($listed)"
else
  echo "test-wine: qirtool.exe list: got '$listed', expected '$expected'"
  status=1
fi

BOXSIM=$boxsim "$root/scripts/test-wine-gui.sh" || status=1
echo "test-wine: $([ $status -eq 0 ] && echo PASSED || echo FAILED) in $(( $(date +%s) - started )) s"
exit $status
