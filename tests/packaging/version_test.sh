#!/usr/bin/env bash
# The one version: each program's --version says the build's version (from
# the project version) and its licence, without a display, and exits 0;
# and the version a checkout gets: the release on the commit tagged
# vX.Y.Z, X.Y.Z-dev+<commit> on any other, X.Y.Z-dev outside git.
#   version_test.sh SOURCE_DIR BIN_DIR VERSION PROGRAM...
set -euo pipefail
src=$1 bin=$2 version=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The window programs answer before any window library starts: no display.
for program in "$@"; do
  [ -x "$bin/$program" ] || { fail "$program is not built"; continue; }
  if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version 2>"$tmp/err"); then
    fail "$program --version: exit $?"
    continue
  fi
  first=${out%%$'\n'*}
  [ "$first" = "$program $version" ] || fail "$program --version said '$first', not '$program $version'"
  grep -q "MIT licence" <<<"$out" || fail "$program --version names no licence: $out"
  [ ! -s "$tmp/err" ] || fail "$program --version wrote to stderr: $(cat "$tmp/err")"
  echo "$program: $first"
done
# Only the word alone is the question: qirtool's commands keep theirs.
if [ -x "$bin/qirtool" ]; then
  set +e
  "$bin/qirtool" --version list >/dev/null 2>&1
  rc=$?
  set -e
  [ $rc = 2 ] || fail "qirtool --version list: exit $rc, not the usage error 2"
fi

version_of() { cmake -DSRC="$1" -DRELEASE="$2" -P "$src/tests/packaging/version_of.cmake" 2>&1 | sed -n 's/^-- version //p'; }
repo=$tmp/repo
mkdir "$repo"
[ "$(version_of "$repo" 1.2.3)" = 1.2.3-dev ] || fail "outside git: $(version_of "$repo" 1.2.3)"
git -C "$repo" init -q
git -C "$repo" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m one
commit=$(git -C "$repo" rev-parse --short=12 HEAD)
# name | tags on the commit | project version | expected
cases=(
  "untagged||1.2.3|1.2.3-dev+$commit"
  "tagged the release|v1.2.3|1.2.3|1.2.3"
  "tagged another release|v1.2.2|1.2.3|1.2.3-dev+$commit"
  "tagged, not a release tag|nightly|1.2.3|1.2.3-dev+$commit"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name tags release expected <<<"$c"
  git -C "$repo" tag -l | xargs -r git -C "$repo" tag -d >/dev/null
  for t in $tags; do git -C "$repo" tag "$t"; done
  got=$(version_of "$repo" "$release")
  [ "$got" = "$expected" ] || fail "$name: '$got', not '$expected'"
done
[ $failed = 0 ] && echo "packaging_version: OK"
exit $failed
