#!/usr/bin/env bash
# The Windows package's licence texts: scripts/windows-licences.sh writes
# every text THIRD-PARTY.md points to, with Windows line ends; every DLL the
# package ships (Qt's, from the Qt for Windows build when there is one, its
# plugins and the MinGW runtime) is named in THIRD-PARTY.md; and the last
# laid-out package folder, if any, holds them and names each of its DLLs.
#   windows_licences_test.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

bash "$src/scripts/windows-licences.sh" "$tmp/pkg" || fail "windows-licences.sh"
for f in LICENSE.txt THIRD-PARTY.txt licences/LGPL-3.txt licences/GPL-3.txt \
  licences/qt6-base-copyright.txt licences/gcc-mingw-w64-copyright.txt \
  licences/mingw-w64-copyright.txt licences/zlib-copyright.txt licences/cli11-copyright.txt; do
  [ -s "$tmp/pkg/$f" ] || fail "no $f"
  grep -qv $'\r$' "$tmp/pkg/$f" && fail "$f has lines without a Windows line end"
done
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$tmp/pkg/licences/LGPL-3.txt" || fail "LGPL-3.txt is not the LGPL"
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$tmp/pkg/licences/gcc-mingw-w64-copyright.txt" ||
  fail "the GCC runtime's text lacks its exception"
grep -q "winpthreads" "$tmp/pkg/licences/mingw-w64-copyright.txt" || fail "no winpthreads in mingw-w64's text"

third=$src/THIRD-PARTY.md
dlls=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
  qwindows.dll qwindowsvistastyle.dll qjpeg.dll)
for d in "${dlls[@]}"; do grep -qF "$d" "$third" || fail "THIRD-PARTY.md does not name $d"; done
grep -q "6.4.2+dfsg" "$third" && grep -q "scripts/qt-windows.sh" "$third" ||
  fail "THIRD-PARTY.md does not say which qt6-base the DLLs come from and how to rebuild them"
if qt=$(bash "$src/scripts/qt-windows.sh" --path 2>/dev/null); then
  debver=$(sed -n 's/^debian-version: //p' "$qt/BUILT-FROM.txt")
  grep -qF "$debver" "$third" || fail "Qt for Windows is built from qt6-base $debver; THIRD-PARTY.md names another"
fi

folder="$src/build/windows/QIR Service Tools"
if [ -d "$folder" ]; then
  for f in LICENSE.txt THIRD-PARTY.txt licences/LGPL-3.txt; do [ -s "$folder/$f" ] || fail "the package folder has no $f"; done
  while read -r d; do
    grep -qiF "$(basename "$d")" "$folder/THIRD-PARTY.txt" || fail "the package ships $d, which THIRD-PARTY.txt does not name"
  done < <(cd "$folder" && find . -iname '*.dll')
  echo "the package folder's licence texts and DLLs checked"
fi
echo "packaging_windows_licences: OK"
