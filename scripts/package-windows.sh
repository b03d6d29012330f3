#!/usr/bin/env bash
# Lays out the Windows programs as a user receives them, in
# build/windows/QIR Service Tools/, with their licence texts, then zips that
# folder (the same bytes from the same commit) and builds the installer
# with makensis, and writes build/windows/SHA256SUMS for both.
#   scripts/package-windows.sh [--folder-only]
# With QIR_SIGN_CERT (a .pfx file) and QIR_SIGN_PASSWORD it signs the
# programs, the uninstaller and the installer (scripts/sign-windows.sh);
# without, it says they are unsigned.
# Needs Qt for Windows (scripts/qt-windows.sh); builds the mingw-release
# preset.
# BOXSIM names a host boxsim for the test recordings; without it one is
# built in build/winhost.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "package-windows: $*"; }
die() { echo "package-windows: $*" >&2; exit 1; }

qt=$(scripts/qt-windows.sh --path) || die "no Qt for Windows; run scripts/qt-windows.sh first"
cross=x86_64-w64-mingw32
command -v $cross-objdump >/dev/null || die "$cross-objdump not installed"

cmake --preset mingw-release >/dev/null
cmake --build --preset mingw-release -j "${QIR_JOBS:-4}"
bin=$root/build/win-release/bin
version=$(sed -n 's/^QIR_VERSION:INTERNAL=//p' build/win-release/CMakeCache.txt)
[ -n "$version" ] || die "no QIR_VERSION in build/win-release/CMakeCache.txt"
publisher=$(sed -n 's/^QIR_PUBLISHER:STRING=//p' build/win-release/CMakeCache.txt)
[ -n "$publisher" ] || die "no QIR_PUBLISHER in build/win-release/CMakeCache.txt"
sign=$root/scripts/sign-windows.sh
# The commit's time stands for every time the package holds: binutils'
# strip stamps each program and DLL it writes with SOURCE_DATE_EPOCH (else
# with the time it runs), and the zip's entries carry it.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH=$epoch

out=$root/build/windows
dir="$out/QIR Service Tools"
rm -rf "$dir"
mkdir -p "$dir"

# A program counts once this tree builds it, not when an old file is left.
built() { cmake --build --preset mingw-release --target help | grep "^$1: phony" >/dev/null; }
programs=(lineutil.exe qirtool.exe)
have_protoswitch=0
built protoswitch && { programs+=(protoswitch.exe); have_protoswitch=1; }
built qirview && programs+=(qirview.exe)
built qirbench && programs+=(qirbench.exe)
[ -f "$bin/lineutil.exe" ] || die "lineutil.exe was not built (is Qt for Windows found? see QIR_WINDOWS_QT in build/win-release/CMakeCache.txt)"
# The plugins Qt loads at start: the Windows platform and its native style;
# the switcher's picture is a JPEG.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)
[ $have_protoswitch = 1 ] && plugins+=(imageformats/qjpeg.dll)

# Where the DLLs a program imports may come from; anything else is part of
# Windows itself.
runtime_dirs=("$qt/bin" "$bin")

copy_stripped() {  # SRC DEST
  mkdir -p "$(dirname "$2")"
  $cross-strip --strip-unneeded -o "$2" "$1"
}

declare -A deployed=()
# Copies the DLLs FILE imports, and theirs, that come from Qt or MinGW.
deploy_imports() {
  local dll found d
  for dll in $($cross-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r'); do
    [ -n "${deployed[${dll,,}]:-}" ] && continue
    found=""
    for d in "${runtime_dirs[@]}"; do
      found=$(find "$d" -maxdepth 1 -iname "$dll" -print -quit)
      [ -n "$found" ] && break
    done
    [ -n "$found" ] || continue
    deployed[${dll,,}]=1
    copy_stripped "$found" "$dir/$(basename "$found")"
    deploy_imports "$found"
  done
}

for p in "${programs[@]}"; do
  copy_stripped "$bin/$p" "$dir/$p"
  deploy_imports "$bin/$p"
done
# Signed after stripping: stripping would break the signature.
"$sign" "${programs[@]/#/$dir/}"
for p in "${plugins[@]}"; do
  [ -f "$qt/plugins/$p" ] || die "Qt plugin $p missing in $qt"
  copy_stripped "$qt/plugins/$p" "$dir/$p"
  deploy_imports "$qt/plugins/$p"
done

sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' >"$dir/README.txt"
# Our licence, the third-party notices and the licence texts they name.
scripts/windows-licences.sh "$dir"
# The debug file's icon, which the installer gives the .qird type.
cp packaging/windows/icons/qird.ico "$dir/qird.ico"

# The terminal's two test recordings come from the box simulator, a Linux
# program; README.txt promises them, so a package without them is no package.
[ -n "${BOXSIM:-}" ] || say "building the host boxsim for the test recordings (build/winhost)"
jobs=${QIR_JOBS:-4}
. scripts/host-boxsim.sh
host_boxsim >/dev/null || die "the host boxsim did not build"
[ -x "$boxsim" ] || die "no host boxsim at $boxsim"
# The terminal opens them from its working folder, which the Start menu
# entries set to the program folder.
"$boxsim" recordings "$dir" || die "boxsim recordings failed"
for wav in "FSK 1234567890.WAV" "DTMF 1234567890C.WAV"; do
  [ -s "$dir/$wav" ] || die "boxsim recordings did not write $wav"
done

# libusbK.dll is the driver package's own; ours is test equipment.
[ -z "$(find "$dir" -iname libusbk.dll)" ] || die "a libusbK.dll got into the package"
# Every library shipped is named, with its licence, in THIRD-PARTY.txt.
while read -r dll; do
  grep -qiF "$(basename "$dll")" "$dir/THIRD-PARTY.txt" || die "$dll is not named in THIRD-PARTY.md"
done < <(cd "$dir" && find . -iname '*.dll' | sed 's|^\./||')

say "laid out $dir ($(du -sh "$dir" | cut -f1)):"
(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r f; do
  printf '  %-40s %9d\n' "$f" "$(stat -c %s "$f")"
done)
[ "${1:-}" = "--folder-only" ] && exit 0

# The same zip from the same commit on any day: sorted entries, each with
# the commit's time (epoch, above).
zip=$out/QIR-Service-Tools-$version-win64.zip
rm -f "$out"/QIR-Service-Tools-*-win64.zip "$out"/QIR-Service-Tools-*-win64-setup.exe "$out/SHA256SUMS"
python3 scripts/repro-zip.py --epoch "$epoch" "$out" "QIR Service Tools" "$zip"
say "zip $zip ($(du -h "$zip" | cut -f1))"

command -v makensis >/dev/null || die "makensis not installed (Debian package nsis)"
setup=$out/QIR-Service-Tools-$version-win64-setup.exe
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
# makensis wants Windows separators inside the installer and the host's own
# path for the files it packs.
(cd "$dir" && find . -type d | sed 's|^\./\?||' | LC_ALL=C sort) >"$lists/dirs"
(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$lists/files"
{
  while read -r d; do
    echo "SetOutPath \"\$INSTDIR${d:+\\${d//\//\\}}\""
    while read -r f; do
      if [ "$(dirname "$f")" = "${d:-.}" ]; then echo "File \"$dir/$f\""; fi
    done <"$lists/files"
  done <"$lists/dirs"
} >"$lists/install.nsh"
{
  while read -r f; do echo "Delete \"\$INSTDIR\\${f//\//\\}\""; done <"$lists/files"
  LC_ALL=C sort -r "$lists/dirs" | while read -r d; do
    if [ -n "$d" ]; then echo "RMDir \"\$INSTDIR\\${d//\//\\}\""; fi
  done
} >"$lists/uninstall.nsh"
# The installer's version information takes four numbers, the release's.
IFS=. read -r -a parts <<<"${version%%-*}.0.0.0"
version4=${parts[0]}.${parts[1]}.${parts[2]}.${parts[3]}
# The licence page shows our licence and the third-party notices.
cat "$dir/LICENSE.txt" - "$dir/THIRD-PARTY.txt" <<<$'\r' >"$lists/licence-page.txt"
defines=(-DVERSION="$version" -DVERSION4="$version4" -DPUBLISHER="$publisher" -DOUTFILE="$setup"
  -DLICENCE_PAGE="$lists/licence-page.txt"
  -DICON_DIR="$root/packaging/windows/icons" -DSIZE_KB="$(du -sk "$dir" | cut -f1)"
  -DFILES_INSTALL="$lists/install.nsh" -DFILES_UNINSTALL="$lists/uninstall.nsh")
[ -n "${QIR_SIGN_CERT:-}" ] && defines+=(-DSIGN_UNINSTALLER="$sign")
[ -f "$dir/protoswitch.exe" ] && defines+=(-DHAVE_PROTOSWITCH)
[ -f "$dir/qirview.exe" ] && defines+=(-DHAVE_QIRVIEW)
[ -f "$dir/qirbench.exe" ] && defines+=(-DHAVE_QIRBENCH)
makensis -V2 "${defines[@]}" packaging/windows/installer.nsi
"$sign" "$setup"
say "installer $setup ($(du -h "$setup" | cut -f1))"
# What a user checks a download against (sha256sum -c SHA256SUMS).
(cd "$out" && sha256sum "$(basename "$zip")" "$(basename "$setup")" >SHA256SUMS)
say "checksums $out/SHA256SUMS:"
sed 's/^/  /' "$out/SHA256SUMS"
