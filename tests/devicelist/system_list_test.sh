#!/usr/bin/env bash
# qirtool list on the real system, with umockdev emulating two boxes and two
# foreign devices: exactly the two boxes, the same COM names from one run to
# the next, a box without a serial driver as a USB entry, and nothing of the
# system's when a prefix is set.
# lineutil's window shows the same list (through a probe linked with its
# main(), when the windows are built).
#   system_list_test.sh UMOCKDEV_RUN QIRTOOL FIXTURE_DIR [LINEUTIL_LIST_PROBE]
set -euo pipefail
run=$1 qirtool=$2 trees=$3 probe=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset QIR_PREFIX
# umockdev's preload comes before a sanitizer build's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export XDG_CONFIG_HOME=$tmp/config
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect WHAT GOT WANT
  [ "$2" == "$3" ] || fail "$1: got"$'\n'"$2"$'\n'"wanted"$'\n'"$3"
}
devices() { for f in "$@"; do printf -- '-d\n%s\n' "$trees/$f"; done; }
mapfile -t first < <(devices box-acm-QIR8L00042.umockdev)
mapfile -t all < <(devices foreign-vendor.umockdev box-acm-QIR8L00042.umockdev \
  foreign-product.umockdev box-ftdi-A1B2C3.umockdev)

# First seen first named; the second run finds the first box's name kept.
expect "one box" "$("$run" "${first[@]}" -- "$qirtool" list)" "QIR8L00042 [COM3]"
expect "two boxes" "$("$run" "${all[@]}" -- "$qirtool" list)" \
  "QIR8L00042 [COM3]"$'\n'"A1B2C3 [COM4]"
expect "long form" "$("$run" "${all[@]}" -- "$qirtool" list --long)" "QIR8L00042 [COM3]
    tty: /dev/ttyACM0
    by-id: /dev/serial/by-id/usb-QIR_QIR-8L_QIR8L00042-if00
A1B2C3 [COM4]
    tty: /dev/ttyUSB0
    by-id: /dev/serial/by-id/usb-QIR_QIR-4L_A1B2C3-if00-port0"
if [ -n "$probe" ]; then
  expect "lineutil" "$("$run" "${all[@]}" -- "$probe")" "QIR8L00042 [COM3]"$'\n'"A1B2C3 [COM4]"
fi
expect "names kept" "$(cat "$XDG_CONFIG_HOME/qir/com-ports")" \
  "COM3 0403:6002 QIR8L00042"$'\n'"COM4 0403:6002 A1B2C3"

# qirtool doctor on the system's boxes: where they are found, each box's
# node, and the names kept.
doctor=$("$run" "${all[@]}" -- "$qirtool" doctor)
for want in "  boxes from: the system: udev (QIR_PREFIX is not set)" \
  "  COM-name file: $XDG_CONFIG_HOME/qir/com-ports: 2 names kept" \
  "  QIR8L00042 [COM3]"$'\n'"    kind: serial, port: COM3"$'\n'"    node: /dev/ttyACM0" \
  "  A1B2C3 [COM4]"$'\n'"    kind: serial, port: COM4"$'\n'"    node: /dev/ttyUSB0"; do
  [[ $doctor == *"$want"* ]] || fail "doctor: no '$want' in"$'\n'"$doctor"
done

# A box that no serial driver serves is a USB entry, from our libusbK.so,
# after the serial entries.
mapfile -t usb < <(devices box-no-driver.umockdev box-ftdi-A1B2C3.umockdev foreign-vendor.umockdev)
expect "a USB box" "$("$run" "${usb[@]}" -- "$qirtool" list)" "A1B2C3 [COM4]"$'\n'"U5B001"

# A prefix means the stand-in: its empty registry, whatever the system has.
mkdir "$tmp/prefix"
expect "with a prefix" "$(QIR_PREFIX=$tmp/prefix "$run" "${all[@]}" -- "$qirtool" list)" ""
echo "devicelist_system_qirtool: OK"
