#!/usr/bin/env bash
# Prints each test that skipped in a build's last ctest run, with its reason:
# ctest itself only says "Skipped".   Usage: skipped-tests.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  match($0, /^[0-9]+\/[0-9]+ Testing: /) { test = substr($0, RLENGTH + 1); next }
  gtest_reason { print "skipped: " test ": " $0; gtest_reason = 0; next }
  /: Skipped$/ { gtest_reason = 1; next }
  /^skipped: / { sub(/^skipped: /, ""); print "skipped: " test ": " $0; next }
  /^SKIP   : / { sub(/^SKIP   : /, ""); print "skipped: " test ": " $0 }
' "$log" | sort -u
