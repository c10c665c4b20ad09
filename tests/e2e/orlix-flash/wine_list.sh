#!/usr/bin/env bash
# orlix-flash.exe --list under Wine with the stand-in WinUSB devices the
# winusb_devices fixture registered: each is listed, in text and as JSON; the
# first is flashed by the path the list gave, against the virtual phone on the
# stand-in's TCP forward; and --usb-id of a device that is not there ends with
# what was looked for.
# Usage: wine_list.sh BUILD ORLIX_FLASH_EXE RAPITOOL_STANDIN VIRTUAL_PHONE WORK
set -u
build=$1 exe=$2 rapitool=$3 phone=$4 work=$5
wine_run=$build/wine-run
phone_pid=
trap '[ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null; wait 2>/dev/null' EXIT

fail() {
  echo "FAIL: $*"
  for out in "$work"/*.txt "$work"/phone.log; do
    [ -f "$out" ] && sed "s|^|  $(basename "$out"): |" "$out"
  done
  exit 1
}
# shellcheck source=wine_steps.sh
. "$(dirname "$0")/wine_steps.sh"

rm -rf "$work"
mkdir -p "$work/program" "$work/package"
cp "$exe" "$work/program/orlix-flash.exe"
cp "$rapitool" "$work/program/rapitool.exe"
head -c 600000 /dev/urandom > "$work/package/boot.img"
printf 'misc raw 1m\r\nboot raw|boot 1m boot.img\r\n' > "$work/package/flash.cfg"
package='Z:'"$(printf '%s' "$work/package" | tr / '\\')"

# run NAME ARGS...: output of both streams in NAME.txt, status in $status.
run() {
  local name=$1
  shift
  (cd "$work" && exec "$wine_run" program/orlix-flash.exe "$@") > "$work/$name.out" 2> "$work/$name.err" < /dev/null
  status=$?
  tr -d '\r' < "$work/$name.out" > "$work/$name.txt"
  tr -d '\r' < "$work/$name.err" >> "$work/$name.txt"
}

mapfile -t paths < "$build/winusb-devices.txt"
[ "${#paths[@]}" -ge 1 ] || fail "the fixture registered no device"

run list --list
[ "$status" -eq 0 ] || fail "--list ended with $status"
for path in "${paths[@]}"; do
  grep -qF "$path  ?:?  serial -  \"Orlix WinUSB stand-in\"  interface -  driver none  WinUSB route  " \
    "$work/list.txt" || fail "--list does not show $path"
done

run json --list --json
[ "$status" -eq 0 ] || fail "--list --json ended with $status"
for path in "${paths[@]}"; do
  escaped=$(printf '%s' "$path" | sed 's/\\/\\\\/g')
  grep -F '"event":"candidate","route":"bulk","path":"'"$escaped"'"' "$work/json.txt" |
    grep -qF '"description":"Orlix WinUSB stand-in"' || fail "no candidate event for $path"
done
grep -qF '"event":"result","success":true' "$work/json.txt" || fail "--list --json ends without a result"

# The path --list gave opens the device.
rm -f "$work/phone.ready"
"$phone" --tcp 0 --out "$work/flashed" --summary "$work/summary.json" \
  --ready-file "$work/phone.ready" --connect-timeout 120 --timeout 300 \
  > "$work/phone.log" 2>&1 < /dev/null &
phone_pid=$!
wait_ready "$work/phone.ready" "the phone"
port=$(awk '{print $NF}' "$work/phone.ready")
ORLIX_WINUSB_FORWARD="127.0.0.1:$port" run flash --yes --port "${paths[0]}" "$package"
[ "$status" -eq 0 ] || fail "flashing ${paths[0]} ended with $status"
grep -qxF "Connected to ${paths[0]}." "$work/flash.txt" || fail "not connected by its path"
wait "$phone_pid"
phone_pid=
cmp "$work/package/boot.img" "$work/flashed/boot.img" || fail "boot differs"

run absent --yes --usb-id 1234:abcd --wait 1 "$package"
[ "$status" -eq 1 ] || fail "--usb-id of an absent device ended with $status"
grep -qF 'no USB device 1234:abcd is present' "$work/absent.txt" || fail "no cause for the absent id"
grep -qF "'orlix-flash.exe --list' shows what is there" "$work/absent.txt" || fail "no hint"
# Every device --list shows, as phones of their own that never open here (no
# phone listens on the forward): rapitool.exe cannot tell them apart and is
# not run; the end names each by its listed path. Likewise two --usb-id.
export ORLIX_RAPITOOL_LOG='Z:'"$(printf '%s' "$work/rapitool.log" | tr / '\\')"
rm -f "$work/rapitool.log"
ORLIX_WINUSB_FORWARD=127.0.0.1:1 run all --yes --all --wait 1 "$package"
[ "$status" -eq 1 ] || fail "--all with devices that never open ended with $status"
[ ! -e "$work/rapitool.log" ] || fail "rapitool.exe ran for --all: $(cat "$work/rapitool.log")"
for path in "${paths[@]}"; do
  grep -qE "^.{0,4}$(printf '%s' "$path" | sed 's/[][\\.{}?^$*+|()]/\\&/g') +failed " "$work/all.txt" ||
    fail "no failed row for $path"
done
grep -qxF "0 of ${#paths[@]} phones flashed." "$work/all.txt" || fail "no end of all"
grep -qF "the last try: ${paths[0]} opened, but WinUSB could not use it." "$work/all.txt" ||
  fail "no cause for the device that never opened"
run ids --yes --usb-id 1234:abcd --usb-id 1234:abce --wait 1 "$package"
[ "$status" -eq 1 ] || fail "two absent --usb-id ended with $status"
[ ! -e "$work/rapitool.log" ] || fail "rapitool.exe ran for two --usb-id: $(cat "$work/rapitool.log")"
grep -qF 'no USB device 1234:abce is present' "$work/ids.txt" || fail "no cause for the second id"
unset ORLIX_RAPITOOL_LOG

# A named device that is not there: its name and the system's words.
run com --yes --port '\\.\COM9' --wait 1 "$package"
[ "$status" -eq 1 ] || fail "an absent --port ended with $status"
grep -qE '^Failed: no device opened within 1 s; the last try: \\\\\.\\COM9: .+ \(error 2\)\.$' \
  "$work/com.txt" || fail "no cause for the absent --port"

echo "orlix-flash.exe: --list showed ${#paths[@]} WinUSB devices, flashed the first by its path," \
  "told the absent --usb-id, and took every device for --all without rapitool.exe"
