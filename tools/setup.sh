#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the builds asked for, and
# nothing it already has.
#   linux     the Linux programs (orlix-flash, orlix-check, virtual-phone)
#             and their manual pages: the release preset
#   windows   the Windows programs on top (MinGW-w64; they need the native
#             build's tools)
#   package   what tools/package.sh needs: both, and the .deb's tools
#   tests     everything tools/check.sh runs: Wine, an X server, the test
#             and benchmark libraries, the sanitizers, QEMU, lintian
#   all       all of these (the default)
# Usage: tools/setup.sh [linux|windows|package|tests|all]...
set -euo pipefail

linux=(g++ cmake make pkg-config python3 libcli11-dev nlohmann-json3-dev
       libusb-1.0-0-dev libudev-dev libzip-dev android-libsparse-dev
       android-sdk-libsparse-utils help2man)
windows=(g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32)
package=(dpkg-dev)
tests=(wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick
       ninja-build googletest libgtest-dev libbenchmark-dev zlib1g-dev clang
       libclang-rt-14-dev procps clang-format
       qemu-system-x86 busybox-static kmod usbutils lintian man-db)

need=()
[ $# -eq 0 ] && set -- all
for build in "$@"; do
  case "$build" in
    linux) need+=("${linux[@]}") ;;
    windows) need+=("${linux[@]}" "${windows[@]}") ;;
    package) need+=("${linux[@]}" "${windows[@]}" "${package[@]}") ;;
    tests | all) need+=("${linux[@]}" "${windows[@]}" "${package[@]}" "${tests[@]}") ;;
    -h | --help)
      sed -n '2,12s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "tools/setup.sh: no build '$build'" >&2
      sed -n '12s/^# //p' "$0" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# Only Wine's 32-bit half needs the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
