#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing, and
# nothing it already has.
set -euo pipefail

need=(g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 wine wine32:i386
      fonts-wine xvfb xauth xdotool imagemagick cmake make ninja-build
      googletest libgtest-dev libbenchmark-dev zlib1g-dev g++ clang
      libclang-rt-14-dev python3 procps libcli11-dev nlohmann-json3-dev
      libusb-1.0-0-dev pkg-config clang-format
      qemu-system-x86 busybox-static kmod usbutils
      help2man dpkg-dev lintian)

missing=()
for p in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
