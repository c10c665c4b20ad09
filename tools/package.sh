#!/usr/bin/env bash
# Makes the two packages, each from a clean build folder of its own:
#   OUT/orlix-flash_VERSION_ARCH.deb      orlix-flash, orlix-check and
#       virtual-phone with their manual pages (the release preset, CPack)
#   OUT/orlix-flasher-VERSION-win32.zip   orlix-flasher.exe, orlix-flash.exe,
#       orlix-check.exe and a note for package makers (MinGW-w64, Release)
# and prints where they are. OUT is build/package unless given; the build
# folders are OUT/host and OUT/windows, their logs OUT/logs.
# Usage: tools/package.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1-}" in
  -h | --help)
    sed -n '2,9s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  -*)
    echo "Usage: tools/package.sh [OUT]" >&2
    exit 2
    ;;
esac
out=${1:-build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
logs=$out/logs
jobs=$(nproc)

# run_logged NAME COMMAND...: COMMAND with its output in logs/NAME.log, whose
# end is shown when it fails.
run_logged() {
  local name=$1
  shift
  echo "   $*"
  if ! "$@" > "$logs/$name.log" 2>&1 < /dev/null; then
    tail -n 30 "$logs/$name.log" >&2
    echo "package.sh: '$*' failed (its output: $logs/$name.log)" >&2
    exit 1
  fi
}

tools/setup.sh package
rm -rf "$out/host" "$out/windows" "$logs" "$out"/orlix-flash_*.deb* "$out"/orlix-flasher-*-win32.zip*
mkdir -p "$logs"

echo "== Debian package"
run_logged configure-host cmake --preset release -B "$out/host"
run_logged build-host cmake --build "$out/host" -j "$jobs"
run_logged cpack-host cmake -E chdir "$out/host" cpack -G DEB
mv "$out"/host/orlix-flash_*.deb* "$out"/

echo "== Windows zip"
run_logged configure-windows cmake --preset windows -B "$out/windows" \
  -DCMAKE_BUILD_TYPE=Release -DORLIX_BUILD_TESTS=OFF
run_logged build-windows cmake --build "$out/windows" -j "$jobs"
run_logged cpack-windows cmake -E chdir "$out/windows" cpack -G ZIP
mv "$out"/windows/orlix-flasher-*-win32.zip* "$out"/

deb=$(ls "$out"/orlix-flash_*.deb)
zip=$(ls "$out"/orlix-flasher-*-win32.zip)
echo "Debian package: $deb"
echo "Windows zip:    $zip"
