#!/usr/bin/env bash
# A second copy started while the first shows a page ends at once with 0 and
# shows nothing but brings the first one's page to the foreground (a window of
# the driver has taken it meanwhile); once the first has ended, a new copy runs
# a normal wizard.
TEST_NAME=second-copy
source "$(dirname "$0")/lib.sh"

make_package
put flash.cfg "$GOOD_LAYOUT"
put Readme.txt 'Readme\r\n'
start_app
drive page notes --active

away_pid=
"$wine_run" "$ORLIX_DRIVER" away --timeout 30000 > "$work/away.raw" 2>&1 < /dev/null &
away_pid=$!
for _ in $(seq 200); do
  grep -q '^away=taken' "$work/away.raw" 2> /dev/null && break
  kill -0 "$away_pid" 2> /dev/null || break
  sleep 0.1
done
grep -q '^away=taken' "$work/away.raw" || fail "the driver did not take the foreground: $(cat "$work/away.raw")"
drive page notes
expect "foreground=no"

(cd "$pkg" && timeout 60 "$wine_run" orlix-flasher.exe) > "$work/second.log" 2>&1 < /dev/null
status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with $status, expected 0"
wait "$away_pid"
away_status=$?
tr -d '\r' < "$work/away.raw" > "$out"
[ "$away_status" -eq 0 ] || fail "the first copy's page did not come back to the foreground"
expect "foreground=notes"
drive count
expect "processes=1"
expect "windows=1"
expect "pages=1"
drive page notes

drive cancel
drive answer yes
wait_app_exit 1

start_app
drive page notes
drive cancel
drive answer yes
wait_app_exit 1
echo "PASS"
