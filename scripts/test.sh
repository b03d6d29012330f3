#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Debian package,
# the Linux suite (GoogleTest, Qt Test offscreen, fuzz replays, end-to-end
# against the box simulator) plain and under sanitizers, then the Windows
# build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

export QT_QPA_PLATFORM=offscreen
# Every build here treats a warning as an error; the optimiser's warnings
# show only in the release build, which is built (not run) for them and for
# the benchmarks.
werror=-DQIR_WERROR=ON
echo "== release (build only)"
cmake --preset release "$werror" >/dev/null
cmake --build --preset release -j "$jobs"
# The Debian package as shipped (its own release build, with Debian's
# hardening flags): unpacked, run, and lintian.
echo "== Debian package"
QIR_JOBS=$jobs scripts/package-linux.sh

# The whole suite twice: a plain debug build, then under AddressSanitizer
# and UndefinedBehaviorSanitizer. A skipped test says why.
for preset in debug sanitizers; do
  echo "== $preset"
  cmake --preset "$preset" "$werror" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  status=0
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=$?
  scripts/skipped-tests.sh "build/$preset"
  [ "$status" -eq 0 ] || exit "$status"
done

# The Windows programs' windows under Wine need Qt for Windows, built once
# from Debian's sources into ~/.cache/qir by scripts/qt-windows.sh and then
# reused. It holds Core, Gui, Widgets and Test only; measured (the README
# gives the same figures): 31 minutes with 2 jobs on two cores (configure
# 40 s, build 30.5 min), 7 minutes with 6 jobs on a 15-core machine
# (configure 29 s, build 6.6 min): too long beside the rest of a run on a
# 2-core machine. A cached build is always used; a missing one is built when
# QIR_BUILD_WINDOWS_QT=1, or by default on 8 cores or more;
# QIR_BUILD_WINDOWS_QT=0 never builds it.
if ! scripts/qt-windows.sh --path >/dev/null; then
  build_qt=${QIR_BUILD_WINDOWS_QT:-auto}
  if [ "$build_qt" = 1 ]; then
    QIR_QT_JOBS=$jobs scripts/qt-windows.sh
  elif [ "$build_qt" = auto ] && [ "$jobs" -ge 8 ]; then
    QIR_QT_JOBS=$jobs scripts/qt-windows.sh ||
      echo "== Qt for Windows could not be built: the windows are not tested under Wine"
  else
    echo "== Qt for Windows not cached: the windows are not tested under Wine" \
      "(QIR_BUILD_WINDOWS_QT=1 builds it, about 31 minutes on 2 cores)"
  fi
fi

if [ -x scripts/test-wine.sh ]; then
  BOXSIM=$PWD/build/debug/bin/boxsim scripts/test-wine.sh
fi
