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
# Every outcome leaves orlix-flasher.log in the package folder, in place of the
# log of an earlier run, with a line per step and the result page's text; the
# result page says where it is.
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
put orlix-flasher.log 'the log of an earlier run\r\n'
ORLIX_RAPITOOL_LOG=$(windows_path "$work/rapitool.log")
export ORLIX_RAPITOOL_LOG
here=$(windows_path "$pkg")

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
    # The tool's exit code goes into the log and decides nothing.
    ORLIX_RAPITOOL_EXIT=3
    export ORLIX_RAPITOOL_EXIT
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
expect_log_line "$here\\orlix-flasher.log"
shot result
drive next
wait_app_exit 1

log=$pkg/orlix-flasher.log
start_lines=(
  "${LOG_STAMP}program: Orlix Android Flasher for Kestrel $(regex_quote "$ORLIX_VERSION"), $(regex_quote "$here\\orlix-flasher.exe")"
  "${LOG_STAMP}system: Windows [0-9]+\.[0-9]+ build [0-9]+.*"
  "${LOG_STAMP}package folder: $(regex_quote "$here")"
  "${LOG_STAMP}partition table:"
)
device_line="${LOG_STAMP}"'device: \\\\\.\\WCEUSBSH007 \(serial\), opened at try [0-9]+'
# failure_lines DESCRIPTION...: the result page's failure text in the log.
# The failure's records come first, newest first, each with its source and
# line and, where there is one, its cause.
failure_lines() {
  lines=("${LOG_STAMP}installation failed:")
  for description in "$@"; do
    lines+=("    $(regex_quote "$description") \(engine/[a-z_]+\.cpp [0-9]+\)(: .+)?")
  done
  lines+=("${LOG_STAMP}result:" "    Error happen" "    Read below for more information" "")
  for description in "$@"; do
    lines+=("    Error Description: $(regex_quote "$description")" "    Info: .* \([0-9]+\)" "")
  done
}
grep -q 'earlier run' "$log" && fail "the log of the earlier run is still there"
case "$outcome" in
  success)
    expect_log "$log" "${start_lines[@]}" \
      "    accepted: 4 partitions" "" \
      "     #  name      type  flags .* data file" \
      "     1  system +ya +ro +4194304 +1700000 +4 +540672  system\.img" \
      "    total: 2307200 data bytes in 6 blocks" \
      "${LOG_STAMP}boot tool: rapitool\.exe enterbootloader, exit code 0" \
      "${LOG_STAMP}boot tool: rapitool\.exe disable, exit code 0" \
      "$device_line" \
      "${LOG_STAMP}connected: the boot loader answered" \
      "${LOG_STAMP}partition 0 boot: 300000 bytes in 1 block, .*" \
      "${LOG_STAMP}partition 1 system: 1700000 bytes in 4 blocks, [0-9]+\.[0-9]{3} s, [0-9]+\.[0-9] MB/s" \
      "${LOG_STAMP}partition 2 cache: no data" \
      "${LOG_STAMP}partition 3 recovery: 307200 bytes in 1 block, .*" \
      "${LOG_STAMP}boot tool: rapitool\.exe enable, exit code 0" \
      "${LOG_STAMP}installation finished" \
      "${LOG_STAMP}result:" \
      "    Congratulations! Installation successfully completed\." \
      "${LOG_STAMP}Sent 2\.3 MB in [0-9]+\.[0-9] s(, [0-9]+\.[0-9] MB/s on average)?\."
    tail -n 1 "$work/log.txt" | grep -qE "^${LOG_STAMP}Sent " || fail "the log does not end with the totals"
    ;;
  connect-failure)
    failure_lines "USB init failed" "wait marker fails"
    expect_log "$log" "${start_lines[@]}" "    accepted: 1 partition" \
      "${LOG_STAMP}boot tool: rapitool\.exe enterbootloader, exit code 3" \
      "${LOG_STAMP}boot tool: rapitool\.exe disable, exit code 3" \
      "$device_line" "${lines[@]}"
    ;;
  progress-failure)
    failure_lines "send partition data failed" "Partition CRC error"
    expect_log "$log" "${start_lines[@]}" "    accepted: 1 partition" \
      "${LOG_STAMP}boot tool: rapitool\.exe disable, exit code 0" \
      "$device_line" "${LOG_STAMP}connected: the boot loader answered" "${lines[@]}"
    grep -q 'partition 0 boot:' "$log" && fail "a partition line for the refused partition"
    ;;
esac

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
