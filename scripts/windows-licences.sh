#!/usr/bin/env bash
# Writes the licence texts the Windows package carries into FOLDER (the
# program folder): LICENSE.txt (ours), THIRD-PARTY.txt (what is in the
# package, under which licence, where its source is) and licences\ with the
# texts THIRD-PARTY.txt names, taken from the files Debian installs for the
# very packages the DLLs and the compiled-in code come from. Windows line
# ends throughout.
#   scripts/windows-licences.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "windows-licences: $*" >&2; exit 1; }
[ $# = 1 ] || die "usage: scripts/windows-licences.sh FOLDER"
dest=$1

# name in licences\ | the file Debian installs (its package)
texts=(
  "LGPL-3.txt|/usr/share/common-licenses/LGPL-3"
  "GPL-3.txt|/usr/share/common-licenses/GPL-3"
  "GPL-2.txt|/usr/share/common-licenses/GPL-2"
  "qt6-base-copyright.txt|/usr/share/doc/libqt6core6/copyright"
  "gcc-mingw-w64-copyright.txt|/usr/share/doc/gcc-mingw-w64-base/copyright"
  "mingw-w64-copyright.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "zlib-copyright.txt|/usr/share/doc/libz-mingw-w64/copyright"
  "cli11-copyright.txt|/usr/share/doc/libcli11-dev/copyright"
)
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

mkdir -p "$dest/licences"
crlf LICENSE "$dest/LICENSE.txt"
crlf THIRD-PARTY.md "$dest/THIRD-PARTY.txt"
for t in "${texts[@]}"; do
  name=${t%%|*} from=${t#*|}
  [ -s "$from" ] || die "no $from (its Debian package is not installed; scripts/deps.sh lists them)"
  crlf "$from" "$dest/licences/$name"
  grep -qF "licences\\$name" THIRD-PARTY.md || die "THIRD-PARTY.md does not name licences\\$name"
done
# Every text THIRD-PARTY.md points to is there.
for named in $(grep -o 'licences\\[A-Za-z0-9.-]*\.txt' THIRD-PARTY.md | sort -u); do
  [ -s "$dest/${named//\\//}" ] || die "THIRD-PARTY.md names $named, which is not written"
done
