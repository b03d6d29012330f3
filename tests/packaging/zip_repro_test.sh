#!/usr/bin/env bash
# The Windows zip from the same commit is the same bytes on any day: a
# package folder (the licence texts as scripts/windows-licences.sh writes
# them, and a program linked with the Windows build's link flags and
# stripped as scripts/package-windows.sh strips, with SOURCE_DATE_EPOCH set
# to the commit's time) is made and zipped twice, the second time a second later, two days on by its
# files' times, in another time zone and umask; the two zips must match,
# list their entries sorted, each with the commit's time, and a changed file
# must change the zip.
#   zip_repro_test.sh SOURCE_DIR LINK_FLAGS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/stub.sh"
src=$1 link_flags=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1767225600)

make_folder() {  # OUT
  local dir="$1/QIR Service Tools"
  mkdir -p "$dir/platforms"
  bash "$src/scripts/windows-licences.sh" "$dir"
  printf 'a plugin\r\n' >"$dir/platforms/qwindows.dll"
  if have_mingw; then
    echo 'int main(void) { return 0; }' >"$1/program.c"
    # shellcheck disable=SC2086
    $cross-gcc -o "$1/program.exe" "$1/program.c" $link_flags
    SOURCE_DATE_EPOCH=$epoch $cross-strip --strip-unneeded -o "$dir/program.exe" "$1/program.exe"
  fi
}
zip_it() {  # BASE OUT
  python3 "$src/scripts/repro-zip.py" --epoch "$epoch" "$1" "QIR Service Tools" "$2"
}

(umask 022 && TZ=UTC make_folder "$tmp/one" && TZ=UTC zip_it "$tmp/one" "$tmp/one.zip")
sleep 1
later=$(($(date +%s) + 2 * 86400))
(
  umask 077
  export TZ=Asia/Tehran
  make_folder "$tmp/two"
  find "$tmp/two" -exec touch -d "@$later" {} +
  zip_it "$tmp/two" "$tmp/two.zip"
)
cmp "$tmp/one.zip" "$tmp/two.zip" || fail "two zips of the same files differ"
have_mingw && echo "a program linked twice with '$link_flags' and zipped twice: the same bytes"

python3 - "$tmp/one.zip" "$epoch" <<'PY' || fail "the zip's entries"
import sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = [i.filename for i in z.infolist()]
assert names == sorted(names), "entries not sorted: %s" % names
want = time.gmtime(int(sys.argv[2]))[:6]
want = want[:5] + (want[5] // 2 * 2,)
for i in z.infolist():
    assert i.date_time == want, "%s dated %s, not %s" % (i.filename, i.date_time, want)
for must in ("QIR Service Tools/LICENSE.txt", "QIR Service Tools/THIRD-PARTY.txt",
             "QIR Service Tools/licences/LGPL-3.txt", "QIR Service Tools/licences/qt6-base-copyright.txt"):
    assert must in names, "no " + must
print("%d entries, sorted, each dated %s UTC" % (len(names), time.strftime("%Y-%m-%d %H:%M:%S", want + (0, 0, 0))))
PY

printf 'x' >>"$tmp/two/QIR Service Tools/LICENSE.txt"
zip_it "$tmp/two" "$tmp/changed.zip"
cmp -s "$tmp/one.zip" "$tmp/changed.zip" && fail "a changed file left the zip the same"
echo "packaging_zip_reproducible: OK"
