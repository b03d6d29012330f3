#!/usr/bin/env bash
# Each program's manifest, version information and icon, compiled into a
# stand-in program and read back from its PE file.
#   resources_test.sh VERSION PUBLISHER PRODUCT PROGRAM.rc...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/stub.sh"
version=$1 publisher=$2 product=$3
shift 3
have_mingw || { echo "skipped: the MinGW tools are not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check() { python3 "$here/winres.py" --version "$version" --publisher "$publisher" --product "$product" "$@"; }

exes=()
for rc in "$@"; do
  exe=$tmp/$(basename "$rc" .rc).exe
  stub_exe "$exe" "$rc"
  exes+=("$exe")
done
check "${exes[@]}"

# The reader tells a program without resources, and another version.
stub_exe "$tmp/bare.exe"
if out=$(check "$tmp/bare.exe"); then echo "a program without resources passed: $out"; exit 1; fi
grep -q 'no manifest; no version information; no icon group' <<<"$out" || { echo "unexpected: $out"; exit 1; }
if out=$(python3 "$here/winres.py" --version 9.8.7 --publisher "$publisher" --product "$product" "${exes[0]}"); then
  echo "version 9.8.7 passed: $out"
  exit 1
fi
echo "packaging_resources: OK"
