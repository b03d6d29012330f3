#!/usr/bin/env bash
# Builds Qt for Windows (qtbase only, MinGW-w64) from Debian's own source
# package, pinned to the installed qt6-base-dev version, into a cache folder
# outside the checkout; reuses that build when it is already there.
#   scripts/qt-windows.sh           build or reuse; prints the Qt folder last
#   scripts/qt-windows.sh --path    print the Qt folder if built, else exit 1
# QIR_QT_JOBS sets the build's job count (default: all cores).
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/qir
# Debian's version, e.g. 6.4.2+dfsg-10; the upstream part names the folder.
debver=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) ||
  { echo "qt-windows: qt6-base-dev is not installed" >&2; exit 1; }
upstream=${debver#*:}
upstream=${upstream%%[+~-]*}
prefix=$cache/qt-$upstream-mingw
stamp=$prefix/BUILT-FROM.txt

build=$cache/build/qt-$upstream-mingw
# Every library Qt bundles is taken from the package's own copy; the
# offscreen platform the window tests use draws text with FreeType. Only the
# modules the programs and their tests use are built (Core, Gui, Widgets,
# Test).
options=(-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -qt-host-path /usr -prefix "$prefix"
  -release -shared -nomake examples -nomake tests
  -no-opengl -no-dbus -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz
  -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
  -no-feature-xml -no-feature-tabletevent -feature-testlib)
cmake_options=(-G Ninja "-DCMAKE_TOOLCHAIN_FILE=$build/toolchain.cmake"
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DINPUT_freetype=qt)

configure_line="configure: ${options[*]} -- ${cmake_options[*]}"

# Built from this Debian version with these options.
built() {
  [ -f "$stamp" ] && grep -qxF "debian-version: $debver" "$stamp" && grep -qxF "$configure_line" "$stamp"
}

if [ "${1:-}" = "--path" ]; then
  built && { echo "$prefix"; exit 0; }
  exit 1
fi
if built; then
  echo "qt-windows: reusing $prefix"
  sed 's/^/qt-windows:   /' "$stamp"
  echo "$prefix"
  exit 0
fi

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "qt-windows: x86_64-w64-mingw32-g++-posix not installed" >&2; exit 1; }
command -v dpkg-source >/dev/null ||
  { echo "qt-windows: dpkg-dev not installed (apt-get source needs dpkg-source)" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The source package: a deb-src entry beside Debian's own list, same
# mirror and suites.
srclist=/etc/apt/sources.list.d/debian-src.sources
if ! apt-get source --print-uris -qq "qt6-base=$debver" >/dev/null 2>&1; then
  [ -z "$sudo" ] || command -v sudo >/dev/null ||
    { echo "qt-windows: adding Debian's source list needs root: run it as root, or install sudo" >&2; exit 1; }
  if [ ! -f "$srclist" ]; then
    echo "qt-windows: adding $srclist"
    $sudo tee "$srclist" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  $sudo apt-get update -qq
fi

srcroot=$cache/src/qt6-base-$debver
if [ ! -f "$srcroot/.unpacked" ]; then
  rm -rf "$srcroot"
  mkdir -p "$srcroot"
  echo "qt-windows: fetching Debian source qt6-base=$debver:"
  (cd "$srcroot" && apt-get source --print-uris -qq "qt6-base=$debver" | sed 's/^/qt-windows:   /')
  # apt-get checks the files against the signed Sources index before
  # dpkg-source unpacks them and applies Debian's patches.
  (cd "$srcroot" && apt-get source -qq "qt6-base=$debver" >/dev/null)
  touch "$srcroot/.unpacked"
fi
src=$(find "$srcroot" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
[ -n "$src" ] && [ -x "$src/configure" ] || { echo "qt-windows: no unpacked source in $srcroot" >&2; exit 1; }

rm -rf "$build"
mkdir -p "$build"
# The posix-threads MinGW compilers, with the C++ runtime as DLLs: our
# programs link the same libstdc++-6.dll.
cat >"$build/toolchain.cmake" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

jobs=${QIR_QT_JOBS:-$(nproc)}
echo "qt-windows: configure ($src)"
t0=$(date +%s)
(cd "$build" && "$src/configure" "${options[@]}" -- "${cmake_options[@]}") >"$build/configure.log" 2>&1 ||
  { tail -40 "$build/configure.log" >&2; echo "qt-windows: configure failed, see $build/configure.log" >&2; exit 1; }
t1=$(date +%s)
echo "qt-windows: configured in $((t1 - t0)) s; building with $jobs jobs"
cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log" >&2; echo "qt-windows: build failed, see $build/build.log" >&2; exit 1; }
t2=$(date +%s)
rm -rf "$prefix"
cmake --install "$build" >"$build/install.log" 2>&1
t3=$(date +%s)

{
  echo "source: Debian source package qt6-base"
  echo "debian-version: $debver"
  echo "files: $(cd "$srcroot" && ls -1 qt6-base_* | paste -sd ' ')"
  echo "built: $(date -u +%Y-%m-%dT%H:%M:%SZ) with $(x86_64-w64-mingw32-g++-posix --version | head -1)"
  echo "$configure_line"
  echo "timings: configure $((t1 - t0)) s, build $((t2 - t1)) s with $jobs jobs, install $((t3 - t2)) s"
  echo "modules: $(cd "$prefix/bin" && ls -1 Qt6*.dll | paste -sd ' ')"
  echo "size: $(du -sh "$prefix" | cut -f1)"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
# The build tree is only needed to build; the installed Qt is what we keep.
rm -rf "$build"
echo "qt-windows: built $prefix"
sed 's/^/qt-windows:   /' "$stamp"
echo "$prefix"
