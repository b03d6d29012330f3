#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux suite
# (GoogleTest, Qt Test offscreen, fuzz replays, end-to-end against the box
# simulator) plain and under sanitizers, then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

export QT_QPA_PLATFORM=offscreen
# The whole suite twice: a plain debug build, then under AddressSanitizer
# and UndefinedBehaviorSanitizer.
for preset in debug sanitizers; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 300
done

if [ -x scripts/test-wine.sh ]; then
  BOXSIM=$PWD/build/debug/bin/boxsim scripts/test-wine.sh
fi
