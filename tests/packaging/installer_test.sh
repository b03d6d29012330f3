#!/usr/bin/env bash
# The installer script, built by makensis with no files in it: setup.exe
# carries version information from the project version, as the programs do.
#   installer_test.sh SOURCE_DIR VERSION VERSION4 PUBLISHER PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$1 version=$2 version4=$3 publisher=$4 product=$5
command -v makensis >/dev/null || { echo "skipped: makensis is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/install.nsh"
: >"$tmp/uninstall.nsh"
echo "licence page" >"$tmp/licence.txt"
makensis -V2 -DVERSION="$version" -DVERSION4="$version4" -DPUBLISHER="$publisher" \
  -DOUTFILE="$tmp/setup.exe" -DICON_DIR="$src/packaging/windows/icons" -DSIZE_KB=1 \
  -DFILES_INSTALL="$tmp/install.nsh" -DFILES_UNINSTALL="$tmp/uninstall.nsh" \
  -DLICENCE_PAGE="$tmp/licence.txt" -DHAVE_QIRVIEW \
  "$src/packaging/windows/installer.nsi" >"$tmp/makensis.log" 2>&1 ||
  { cat "$tmp/makensis.log"; echo "FAILED: makensis"; exit 1; }
python3 "$here/winres.py" --version-only --version "$version" --publisher "$publisher" \
  --product "$product" "$tmp/setup.exe" || { echo "FAILED: setup.exe's version information"; exit 1; }
echo "packaging_installer: OK"
