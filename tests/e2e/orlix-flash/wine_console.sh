#!/usr/bin/env bash
# orlix-flash.exe in a console under Wine, from a package folder whose name is
# not ASCII: the console shows every path as typed, however the console's code
# page stands, and the progress line fits the console's width (a line wider
# than the console would leave its first row behind when redrawn). Redirected
# to a file, the same words are UTF-8.
# Usage: wine_console.sh BUILD ORLIX_FLASH_EXE RAPITOOL_STANDIN VIRTUAL_PHONE CONSOLE_CAPTURE WORK
set -u
build=$1 exe=$2 rapitool=$3 phone=$4 capture=$5 work=$6
wine_run=$build/wine-run
# Wine takes the arguments and the file names in the locale's character set.
export LC_ALL=C.UTF-8
phone_pid=
trap '[ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null; wait 2>/dev/null' EXIT

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log "$work"/*.txt; do [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log"; done
  exit 1
}
# shellcheck source=wine_steps.sh
. "$(dirname "$0")/wine_steps.sh"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

name='pakét — 包'
rm -rf "$work"
mkdir -p "$work/program" "$work/$name" "$work/$name (broken)"
cp "$exe" "$work/program/orlix-flash.exe"
cp "$rapitool" "$work/program/rapitool.exe"
head -c 1200000 /dev/urandom > "$work/$name/boot.img"
printf 'misc raw 1m\r\nboot raw|boot 2m boot.img\r\n' > "$work/$name/flash.cfg"
printf 'boot raw 1m missing.img\r\n' > "$work/$name (broken)/flash.cfg"
export ORLIX_RAPITOOL_LOG
ORLIX_RAPITOOL_LOG=$(winpath "$work/rapitool.log")

rm -f "$work/phone.ready"
"$phone" --serial 7 --prefix "$build/wineprefix" --out "$work/flashed" \
  --ready-file "$work/phone.ready" --connect-timeout 120 --timeout 300 \
  > "$work/phone.log" 2>&1 < /dev/null &
phone_pid=$!
wait_ready "$work/phone.ready" "the phone"

# Thirty columns: the whole progress line is wider, its short form fits.
(cd "$work" && exec "$wine_run" "$capture" --columns 30 "$(winpath "$work/screen.txt")" \
  "$(winpath "$work/program/orlix-flash.exe") --yes \"$(winpath "$work/$name")\"") \
  > "$work/capture.out" 2>&1 < /dev/null
status=$?
wait "$phone_pid" 2>/dev/null
phone_pid=
[ "$status" -eq 0 ] || fail "the flash in a console ended with $status: $(cat "$work/capture.out")"
cmp "$work/$name/boot.img" "$work/flashed/boot.img" || fail "boot differs"
# The screen wraps at thirty columns: its rows, each as wide, joined again.
tr -d '\n' < "$work/screen.txt" > "$work/screen-joined.txt"
for text in 'Congratulations! Installation successfully completed.' \
  "Log: $(winpath "$work/$name")\\orlix-flasher.log"; do
  grep -qF "$text" "$work/screen-joined.txt" || fail "the console does not show: $text"
done
grep -qE 'boot \([0-9] of 2\)' "$work/screen-joined.txt" && fail "a progress line was left on the screen"

(cd "$work" && exec "$wine_run" program/orlix-flash.exe --yes "$(winpath "$work/$name (broken)")") \
  > "$work/broken.out" 2> "$work/broken.err" < /dev/null
status=$?
[ "$status" -eq 1 ] || fail "a broken layout ended with $status"
tr -d '\r' < "$work/broken.out" | grep -qxF "Log: $(winpath "$work/$name (broken)")\\orlix-flasher.log" ||
  fail "the file does not hold the UTF-8 path: $(cat "$work/broken.out")"
echo "orlix-flash.exe: a non-ASCII package folder reads as typed in a console of 30 columns and in a file"
