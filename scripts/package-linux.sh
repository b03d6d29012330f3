#!/usr/bin/env bash
# Builds the Debian package of the Linux programs with CPack from the
# release preset, in a build folder of its own (build/package) with
# Debian's hardening flags, then checks it: installed into a scratch root,
# its qirtool lists, and lintian finds nothing.
#   scripts/package-linux.sh [--no-check]
# The package lands in build/package/package/, with its SHA256SUMS. QIR_JOBS sets the build jobs
# (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/package

say() { echo "package-linux: $*"; }
die() { echo "package-linux: $*" >&2; exit 1; }
command -v dpkg-buildflags >/dev/null || die "dpkg-buildflags not installed (Debian package dpkg-dev)"

# The same package from the same commit: its dates are the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# The flags a Debian package is built with (bind-now too); CMake reads
# them from the environment when it first configures the folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake --preset release -B "$build" -DQIR_WERROR=ON -DQIR_BUILD_TESTS=OFF -DQIR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QIR_JOBS:-3}"
rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake) >/dev/null || die "cpack failed (see $build/package/_CPack_Packages)"
deb=$(ls "$build"/package/*.deb)
say "package $deb ($(du -h "$deb" | cut -f1))"
# What a user checks the download against (sha256sum -c SHA256SUMS).
(cd "$(dirname "$deb")" && sha256sum "$(basename "$deb")" >SHA256SUMS)
say "checksums $(dirname "$deb")/SHA256SUMS: $(cut -d' ' -f1 "$(dirname "$deb")/SHA256SUMS")"
dpkg-deb --field "$deb" | sed 's/^/  /'
[ "${1:-}" = "--no-check" ] && exit 0
bash tests/packaging/linux_package_test.sh "$deb" "$build/bin/boxsim"
