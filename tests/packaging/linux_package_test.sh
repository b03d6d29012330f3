#!/usr/bin/env bash
# The Debian package, unpacked into a fresh root (dpkg -x: a dpkg --root
# install would need the package's dependencies inside that root too): its
# files are where the desktop, man and udev look; its qirtool runs from
# there, finds the packaged libusbK.so beside it and lists a simulated USB
# box and nothing on an empty prefix; without QIR_PREFIX it walks the real
# system and exits 0; and lintian reports no error and no warning.
#   linux_package_test.sh PACKAGE.deb [BOXSIM]
#   linux_package_test.sh --build BUILD_DIR     (packs BUILD_DIR with cpack first)
set -euo pipefail
for tool in dpkg-deb lintian; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed (Debian package ${tool/dpkg-deb/dpkg})"; exit 77; }
done
tmp=$(mktemp -d)
cleanup() {
  if [ -n "${boxsim:-}" ]; then QIR_PREFIX=$tmp/prefix "$boxsim" detach --all >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

if [ "$1" = --build ]; then
  (cd "$2" && cpack --config CPackConfig.cmake -B "$tmp/cpack") >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
  deb=$(ls "$tmp"/cpack/*.deb)
  boxsim=$2/bin/boxsim
else
  deb=$1
  boxsim=${2:-}
fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"
lib=usr/libexec/qir-service-tools
expected=(
  usr/share/applications/qir-lineutil.desktop usr/share/applications/qir-protoswitch.desktop
  usr/share/applications/qir-qirview.desktop usr/share/applications/qir-qirbench.desktop
  "usr/share/qir-service-tools/FSK 1234567890.WAV" "usr/share/qir-service-tools/DTMF 1234567890C.WAV"
  usr/lib/udev/rules.d/60-qir-boxes.rules
  usr/share/doc/qir-service-tools/copyright usr/share/doc/qir-service-tools/changelog.gz
  usr/share/doc/qir-service-tools/THIRD-PARTY.md usr/share/mime/packages/qir-service-tools.xml
)
for size in 16 24 32 48 64 256; do
  expected+=("usr/share/icons/hicolor/${size}x$size/mimetypes/application-x-qir-debug.png")
done
for p in lineutil protoswitch qirtool qirview qirbench; do
  [ -L "$root/usr/bin/$p" ] || fail "usr/bin/$p is not a link"
  [ "$(readlink -f "$root/usr/bin/$p")" = "$root/$lib/$p" ] || fail "usr/bin/$p does not lead to $lib/$p"
  [ -x "$root/$lib/$p" ] || fail "$lib/$p is not executable"
  expected+=("usr/share/man/man1/$p.1.gz")
  if [ $p != qirtool ]; then
    for size in 16 24 32 48 64 256; do expected+=("usr/share/icons/hicolor/${size}x$size/apps/$p.png"); done
  fi
done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "$f is not in the package"; done
[ -f "$root/$lib/libusbK.so" ] && [ ! -x "$root/$lib/libusbK.so" ] || fail "$lib/libusbK.so missing or executable"
# Every command of the program's help has its section in the manual page.
page=$(zcat "$root/usr/share/man/man1/qirtool.1.gz")
for c in capture decode list monitor pack protocol selftest send update; do
  grep -q "^\.SS \"qirtool $c" <<<"$page" || fail "no $c in qirtool's manual page"
done
grep -qx "Path=/usr/share/qir-service-tools" "$root/usr/share/applications/qir-lineutil.desktop" ||
  fail "lineutil's desktop entry does not start it beside the recordings"
# A double click on a .qird opens qirview: its entry names the type the
# package defines for the name.
grep -qx "MimeType=application/x-qir-debug;" "$root/usr/share/applications/qir-qirview.desktop" ||
  fail "qirview's desktop entry names no debug file type"
grep -q '<mime-type type="application/x-qir-debug">' "$root/usr/share/mime/packages/qir-service-tools.xml" &&
  grep -q '<glob pattern="\*.qird"/>' "$root/usr/share/mime/packages/qir-service-tools.xml" ||
  fail "the MIME type does not give *.qird the type application/x-qir-debug"

# The copyright file: machine-readable, a licence for our code, and every
# library the programs contain or link named.
copyright=$root/usr/share/doc/qir-service-tools/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -q "No licence has been granted" "$copyright" && fail "the copyright file grants no licence"
for named in "License: Expat" "License: BSD-3-clause" CLI11 "Qt 6" libusb-1.0 libudev zlib; do
  grep -qF "$named" "$copyright" || fail "the copyright file does not name $named"
done
# Each licence named has its paragraph, once.
for licence in $(sed -n 's/^License: //p' "$copyright" | sort -u); do
  [ "$(grep -cx "License: $licence" "$copyright")" -ge 2 ] ||
    fail "licence $licence is named but has no paragraph of its own"
done
# The package's version is the programs'.
pkgversion=$(dpkg-deb --field "$deb" Version)
progversion=$("$root/usr/bin/qirtool" --version | head -n 1)
[ "qirtool ${pkgversion//\~/-}" = "$progversion" ] ||
  fail "package version $pkgversion, yet the program says '$progversion'"
echo "package $pkgversion; $progversion"

qirtool=$root/usr/bin/qirtool
export XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home
mkdir -p "$tmp/empty" "$HOME"
out=$(QIR_PREFIX=$tmp/empty "$qirtool" list) || fail "qirtool list on an empty prefix: exit $?"
[ -z "$out" ] || fail "qirtool list on an empty prefix printed: $out"

# A simulated USB box is reached only through a libusbK.so: the one beside
# the installed program (no other is installed on a build machine).
if [ -n "$boxsim" ] && [ -x "$boxsim" ]; then
  QIR_PREFIX=$tmp/prefix "$boxsim" attach --usb --instance QIRPKG0001 >/dev/null
  out=$(QIR_PREFIX=$tmp/prefix "$qirtool" list) || fail "qirtool list with a USB box: exit $?"
  [ "$out" = QIRPKG0001 ] || fail "qirtool list with a USB box printed: '$out'"
  answer=$(QIR_PREFIX=$tmp/prefix "$qirtool" send QIRPKG0001 "@") || fail "qirtool send: exit $?"
  [ -n "$answer" ] || fail "the simulated USB box did not answer '@'"
  echo "the packaged libusbK.so reached a simulated USB box; it answered: ${answer%%$'\n'*}"
else
  echo "note: no boxsim given; the packaged libusbK.so was not exercised"
fi

# The real system: whatever is attached here, it lists and exits 0.
env -u QIR_PREFIX "$qirtool" list --long >"$tmp/system.txt" || fail "qirtool list on the system: exit $?"
echo "qirtool list on this system: $(wc -l <"$tmp/system.txt") entries"

echo "lintian $(lintian --version | awk '{print $2}') on $(basename "$deb"):"
lintian --fail-on error,warning --display-info "$deb" | tee "$tmp/lintian.txt" || fail "lintian"
[ -s "$tmp/lintian.txt" ] || echo "(no tags)"
