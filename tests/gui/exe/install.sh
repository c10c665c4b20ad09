#!/usr/bin/env bash
# A whole installation through the wizard against the virtual phone: from the
# release notes to the result page. OUTCOME is
#   success           every partition flashed exactly; the progress page shows
#                     the speed in its caption on the way
#   connect-failure   the phone never answers "RDY!" while the connect page is
#                     open
#   progress-failure  the phone refuses the first data block while the
#                     progress page is open
# In both failures the result page opens by itself with the chain of records.
outcome=$1
TEST_NAME=install-$outcome
source "$(dirname "$0")/lib.sh"

# image NAME BYTES: an image file of random bytes in the package.
image() { head -c "$2" /dev/urandom > "$pkg/$1"; }

# expect_flashed PARTITION IMAGE BYTES: the phone got exactly the first BYTES
# bytes of IMAGE for PARTITION.
expect_flashed() {
  [ -f "$work/flashed/$1.img" ] || fail "nothing flashed for $1"
  cmp <(head -c "$3" "$pkg/$2") "$work/flashed/$1.img" ||
    fail "$1: flashed bytes differ from the first $3 bytes of $2"
}

make_package
put Readme.txt 'Readme of the rehearsal package\r\n'
ORLIX_RAPITOOL_LOG=$(windows_path "$work/rapitool.log")
export ORLIX_RAPITOOL_LOG

case "$outcome" in
  success)
    # Index 1 (system) spans three full 528 KiB blocks and a tail; recovery is
    # cut to 300 KiB; cache has no data.
    put flash.cfg 'boot     raw    1m   boot.img\r\nsystem   ya|ro  4m   system.img\r\ncache    raw    16m\r\nrecovery raw    300k recovery.img\r\n'
    image boot.img 300000
    image system.img 1700000
    image recovery.img 400000
    # The pauses hold the connect page, and the progress page once the first
    # block's speed is in its caption, long enough to be looked at.
    start_phone --delay rdy=3 --delay nxt:1:1=5
    ;;
  connect-failure)
    put flash.cfg 'boot raw 1m boot.img\r\n'
    image boot.img 600000
    start_phone --silent rdy --silence-hold 2
    ;;
  progress-failure)
    put flash.cfg 'boot raw 1m boot.img\r\n'
    image boot.img 600000
    start_phone --ebk-status 0:0=2 --delay ebk-status:0:0=3
    ;;
  *) fail "unknown outcome $outcome" ;;
esac

start_app
notes_to_readme
expect "text=Readme of the rehearsal package\\r\\n"
shot readme
drive next
drive page connect
expect "heading=Please wait while installing the Android. Do not touch the device!!"
expect "status=Waiting for USB connection..."
expect "next=none"
shot connect

case "$outcome" in
  success)
    drive page progress --caption "Speed " --timeout 60000
    expect "heading=Please wait while installing the Android. Do not touch the device!!"
    expect "next=none"
    expect_match 'caption=Speed [0-9]+ \[[0-9]+ kbytes/sec\] [0-9]+'
    shot progress
    # The picture was taken while the speed was still shown.
    drive page progress --caption "Speed " --timeout 0
    ;;
  progress-failure)
    drive page progress
    expect "caption=Orlix Android Flasher for Kestrel"
    expect "heading=Please wait while installing the Android. Do not touch the device!!"
    shot progress
    ;;
esac

drive page result --timeout 120000
expect "caption=Orlix Android Flasher for Kestrel"
expect "heading=Status:"
expect "next=enabled"
case "$outcome" in
  success)
    expect "text=Congratulations! Installation successfully completed."
    ;;
  connect-failure)
    expect_failure_text "USB init failed" engine/install_worker.cpp \
      "wait marker fails" engine/device_link.cpp
    ;;
  progress-failure)
    expect_failure_text "send partition data failed" engine/install_worker.cpp \
      "Partition CRC error" engine/partition_transfer.cpp
    ;;
esac
shot result
drive next
wait_app_exit 1

case "$outcome" in
  success)
    expect_phone completed
    expect_tool_runs enterbootloader disable enable
    expect_flashed boot boot.img 300000
    expect_flashed system system.img 1700000
    expect_flashed recovery recovery.img 307200
    [ -s "$work/flashed/cache.img" ] && fail "data flashed for cache, which has none"
    ;;
  connect-failure)
    expect_phone silent
    expect_tool_runs enterbootloader disable
    ;;
  progress-failure)
    expect_phone refused
    expect_tool_runs enterbootloader disable
    ;;
esac
echo "PASS"
