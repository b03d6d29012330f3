#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux suite
# (GoogleTest, Qt Test offscreen, fuzz replays, end-to-end against the box
# simulator), then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --preset debug -j "$jobs" --timeout 300

if [ -x scripts/test-wine.sh ]; then
  scripts/test-wine.sh
fi
