#!/usr/bin/env bash
# A configure that changes nothing leaves the build with nothing to do
# (scripts/run.sh configures on every start): a scratch build tree is
# configured twice, and no file but CMake's own bookkeeping may be written
# anew the second time, since a newer file makes everything made from it
# build again.
#   reconfigure_test.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v ninja >/dev/null || { echo "skipped: ninja is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build

stamps() { (cd "$build" && find . -type f -printf '%T@ %P\n' | LC_ALL=C sort -k2); }
configure() {
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; echo "FAILED: configure"; exit 1; }
}
configure
stamps >"$tmp/first"
# File times are finer than this, but a coarse file system is not.
sleep 1
configure
stamps >"$tmp/second"

# CMake's generator output, which only it reads: the build files, its target
# lists, the compile database, and the test lists GoogleTest discovers.
own='^(build\.ninja|compile_commands\.json|CMakeFiles/[^/]+|.*\[[0-9]+\]_include\.cmake)$'
rewritten=$(diff "$tmp/first" "$tmp/second" | sed -n 's/^> [^ ]* //p' | grep -Ev "$own" || true)
if [ -n "$rewritten" ]; then
  echo "FAILED: a configure that changed nothing wrote these files anew:"
  sed 's/^/  /' <<<"$rewritten"
  exit 1
fi
echo "packaging_reconfigure: OK"
