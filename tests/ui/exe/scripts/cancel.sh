#!/usr/bin/env bash
# Cancel asks first: No keeps the page, Yes ends the program. WHERE is the
# page it is tried on: notes; connect (waiting for a phone that never comes);
# or result (after a failed layout).
where=$1
TEST_NAME=cancel-$where
source "$(dirname "$0")/lib.sh"

case "$where" in
  connect)
    # The program lies apart from its current directory here: the boot tool
    # must come from beside the program and start in the current directory.
    make_package program
    put flash.cfg "$GOOD_LAYOUT"
    ORLIX_RAPITOOL_LOG=$(windows_path "$work/rapitool.log")
    export ORLIX_RAPITOOL_LOG
    ;;
  *)
    make_package
    put flash.cfg "$BROKEN_LAYOUT"
    ;;
esac
put Readme.txt 'Readme\r\n'
start_app
case "$where" in
  notes) drive page notes ;;
  connect)
    notes_to_readme
    drive next
    drive page connect
    expect "heading=Please wait while installing the Android. Do not touch the device!!"
    expect "status=Waiting for USB connection..."
    expect "next=none"
    shot connect
    for _ in $(seq 100); do
      [ "$(wc -l < "$work/rapitool.log" 2> /dev/null)" = 2 ] && break
      sleep 0.1
    done
    here=$(windows_path "$pkg")
    tool="$here\\program\\rapitool.exe"
    for word in enterbootloader disable; do
      grep -qxF "$(printf '%s\t%s\t%s\trapitool.exe %s' "$word" "$here" "$tool" "$word")" \
        "$work/rapitool.log" || fail "boot tool run '$word' not as expected: $(cat "$work/rapitool.log")"
    done
    ;;
  result)
    notes_to_readme
    drive next
    drive page result
    ;;
  *) fail "unknown page $where" ;;
esac

drive cancel
drive question
expect "question=Do you really want to exit the installation?"
expect "caption=Orlix Android Flasher for Kestrel"
expect "owned-by-page=yes"
shot question
drive answer no
drive page "$where"
drive cancel
drive answer yes
wait_app_exit 1
echo "PASS"
