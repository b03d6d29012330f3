#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run need. Does
# nothing when they are all present; uses sudo when not run as root (and
# says so when there is no sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-base-dev-tools libgl-dev
  zlib1g-dev libasound2-dev libcli11-dev libudev-dev libusb-1.0-0-dev
  libumockdev-dev umockdev
  libgtest-dev googletest libbenchmark-dev valgrind
  libspandsp-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-liberation
  fonts-dejavu-extra fonts-wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  nsis zip dpkg-dev lintian xdotool osslsigncode openssl
  tio debootstrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "deps.sh: missing: ${missing[*]}" >&2
    echo "deps.sh: installing them needs root: run scripts/deps.sh as root, or install sudo" >&2
    exit 1
  }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
