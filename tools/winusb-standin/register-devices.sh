#!/usr/bin/env bash
# register-devices.sh BUILD [N]
# Makes N (default 1) stand-in WinUSB devices present in the Wine prefix of the
# Windows build directory BUILD, so that the transport finds and opens them:
#   1. winusb-register.exe N registers the device interfaces (idempotent) and
#      prints their paths \\?\root#orlix_winusb#NNNN#{guid};
#   2. each path gets a FIFO of its own, $WINEPREFIX/orlix-winusb/NNNN.fifo,
#      linked as $WINEPREFIX/dosdevices/root#orlix_winusb#NNNN#{guid}, which
#      CreateFileW opens; the stand-in DLL's stalled transfers are pending
#      reads of that FIFO, so cancelling them works as on Windows.
# The paths are also written to BUILD/winusb-devices.txt, one per line.
# Devices stay registered; run it again with a larger N to add more.
set -eu
build="$(cd "$1" && pwd)"
count="${2:-1}"
prefix="$build/wineprefix"
list="$build/winusb-devices.txt"
# Wine's output goes to files: a pipe would wait for the wineserver to exit.
if ! "$build/wine-run" "$build/tools/winusb-standin/winusb-register.exe" "$count" \
     >"$list.out" 2>"$list.err" </dev/null; then
  cat "$list.err" >&2
  exit 1
fi
tr -d '\r' <"$list.out" >"$list"
rm -f "$list.out" "$list.err"
mkdir -p "$prefix/orlix-winusb"
while IFS= read -r path; do
  name="${path#\\\\?\\}"
  name="$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')"
  fifo="$prefix/orlix-winusb/$(printf '%s' "$name" | cut -d'#' -f3).fifo"
  [ -p "$fifo" ] || mkfifo "$fifo"
  ln -sfn "$fifo" "$prefix/dosdevices/$name"
done <"$list"
