#!/usr/bin/env bash
# A second copy started while the first shows a page ends at once with 0 and
# shows nothing; once the first has ended, a new copy runs a normal wizard.
TEST_NAME=second-copy
source "$(dirname "$0")/lib.sh"

make_package
put flash.cfg "$GOOD_LAYOUT"
put Readme.txt 'Readme\r\n'
start_app
drive page notes

(cd "$pkg" && timeout 60 "$wine_run" orlix-flasher.exe) > "$work/second.log" 2>&1 < /dev/null
status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with $status, expected 0"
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
