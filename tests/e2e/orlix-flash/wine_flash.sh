#!/usr/bin/env bash
# orlix-flash.exe under Wine against the virtual phone on the serial route: a
# whole installation byte for byte, and a refused layout with its report.
# Then two phones at once, on two serial devices.
# Usage: wine_flash.sh BUILD ORLIX_FLASH_EXE RAPITOOL_STANDIN VIRTUAL_PHONE WORK VERSION
set -u
build=$1 exe=$2 rapitool=$3 phone=$4 work=$5 version=$6
wine_run=$build/wine-run
phone_pid=
pids=()
trap '[ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null; kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log"; done
  exit 1
}
# shellcheck source=wine_steps.sh
. "$(dirname "$0")/wine_steps.sh"

# The program with the stand-in boot tool beside it, and a package.
rm -rf "$work"
mkdir -p "$work/program" "$work/package"
cp "$exe" "$work/program/orlix-flash.exe"
cp "$rapitool" "$work/program/rapitool.exe"
head -c 600000 /dev/urandom > "$work/package/boot.img"
head -c 1000 /dev/urandom > "$work/package/system.img"
printf 'misc raw 1m\r\nboot raw|boot 1m boot.img\r\nsystem ya filesize+1m system.img\r\n' \
  > "$work/package/flash.cfg"

start_phone() {
  rm -f "$work/phone.ready" "$work/summary.json"
  "$phone" --serial 7 --prefix "$build/wineprefix" --out "$work/flashed" \
    --summary "$work/summary.json" --ready-file "$work/phone.ready" \
    --connect-timeout 120 --timeout 300 "$@" > "$work/phone.log" 2>&1 < /dev/null &
  phone_pid=$!
  wait_ready "$work/phone.ready" "the phone"
}

# flash NAME [OPTIONS]: orlix-flash.exe on the package; output in NAME.out/.err,
# status in $status.
flash() {
  local name=$1
  shift
  (cd "$work" && exec "$wine_run" program/orlix-flash.exe --yes "$@" \
    'Z:'"$(printf '%s' "$work/package" | tr / '\\')") > "$work/$name.out" 2> "$work/$name.err" < /dev/null
  status=$?
  tr -d '\r' < "$work/$name.out" > "$work/$name.txt"
  tr -d '\r' < "$work/$name.err" >> "$work/$name.txt"
}

phone_result() {
  for _ in $(seq 300); do
    kill -0 "$phone_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$phone_pid" 2>/dev/null
  phone_pid=
  grep -o '"result":"[a-z-]*"' "$work/summary.json"
}

# Found as the installer finds it, then named. The stand-in notes its runs.
export ORLIX_RAPITOOL_LOG='Z:'"$(printf '%s' "$work/rapitool.log" | tr / '\\')"
start_phone
flash success
[ -s "$work/rapitool.log" ] || fail "rapitool.exe did not run for one phone"
[ "$status" -eq 0 ] || fail "a whole installation ended with $status: $(cat "$work/success.txt")"
grep -qxF 'accepted: 3 partitions' "$work/success.txt" || fail "no table"
grep -qxF 'Connected to \\.\WCEUSBSH007 (serial).' "$work/success.txt" || fail "no device found"
grep -qxF 'Congratulations! Installation successfully completed.' "$work/success.txt" ||
  fail "no success text"
[ "$(phone_result)" = '"result":"completed"' ] || fail "the phone saw no completed installation"
cmp "$work/package/boot.img" "$work/flashed/boot.img" || fail "boot differs"
cmp "$work/package/system.img" "$work/flashed/system.img" || fail "system differs"
# The installer's log, in the package folder, the last line naming it.
tr -d '\r' < "$work/package/orlix-flasher.log" > "$work/success-log.txt"
grep -qE '^[0-9: .-]+  installation finished$' "$work/success-log.txt" || fail "no log of the run"
# It begins with what wrote it: the program with its version, and the system.
sed -E 's/^[0-9: .-]+  //' "$work/success-log.txt" | head -n 2 > "$work/success-head.txt"
grep -qE "^program: orlix-flash ${version//./\\.}, Z:.*\\\\orlix-flash\.exe$" "$work/success-head.txt" ||
  fail "the log does not begin with the program and its version"
grep -qE '^system: Windows [0-9]+\.[0-9]+ build [0-9]+' "$work/success-head.txt" ||
  fail "the log's second line is not the Windows version"
grep -qE '^Log: Z:.*\\orlix-flasher\.log$' "$work/success.txt" || fail "the log is not named"

start_phone --cfn-status 2
flash refused --port '\\.\WCEUSBSH007'
[ "$status" -eq 1 ] || fail "a refused layout ended with $status"
grep -qxF 'Error Description: Config CRC failed' "$work/refused.txt" || fail "no report"
grep -qE '^Info: engine/install_worker\.cpp \([0-9]+\)$' "$work/refused.txt" || fail "no site"
phone_result > /dev/null

# Two phones at once: rapitool.exe cannot tell them apart and is not run.
for n in 8 9; do
  "$phone" --serial "$n" --prefix "$build/wineprefix" --out "$work/flashed-$n" \
    --summary "$work/summary-$n.json" --ready-file "$work/phone-$n.ready" \
    --connect-timeout 120 --timeout 300 > "$work/phone-$n.log" 2>&1 < /dev/null &
  pids+=($!)
done
for n in 8 9; do wait_ready "$work/phone-$n.ready" "phone $n"; done
rm -f "$work/rapitool.log"
flash several --port '\\.\WCEUSBSH008' --port '\\.\WCEUSBSH009'
[ ! -e "$work/rapitool.log" ] || fail "rapitool.exe ran for several phones: $(cat "$work/rapitool.log")"
[ "$status" -eq 0 ] || fail "two phones ended with $status: $(cat "$work/several.txt")"
wait "${pids[@]}"
pids=()
for n in 8 9; do
  grep -q '"result":"completed"' "$work/summary-$n.json" || fail "phone $n did not complete"
  cmp "$work/package/boot.img" "$work/flashed-$n/boot.img" || fail "boot differs on phone $n"
  grep -qE "^.{4}WCEUSBSH00$n +flashed " "$work/several.txt" || fail "no row for phone $n"
  [ -f "$work/package/orlix-flasher-WCEUSBSH00$n.log" ] || fail "no log of phone $n"
done
grep -qxF '2 of 2 phones flashed.' "$work/several.txt" || fail "no end of all"
echo "orlix-flash.exe: flashed, reported the refused layout, and flashed two phones at once"
