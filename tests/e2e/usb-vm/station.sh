#!/usr/bin/env bash
# Runs inside the guest of tools/usb-vm/run.sh (ctest's usb_vm.station): one
# orlix-flash --watch station against phones plugged in and out as USB
# gadgets on dummy_hcd, with no udev daemon (the kernel's own events). The
# ACM gadgets are 1234:abcd with serials ST1 to ST4, the bulk one a
# FunctionFS gadget 1234:abce serial BULK1, and a gadget of another id
# (1234:0001) stays plugged in throughout. In order:
#   ST1 is there when the station starts; ST2 is plugged in next and its
#   cable pulled in the second partition (failed, with its cause); ST3 and
#   ST4 are plugged in at once; ST1 is unplugged and plugged in again
#   (flashed again) while ST3 stays connected (not again), and a phone that
#   ended holds no device of the station's; BULK1 arrives on
#   the bulk route; ST4 is plugged in again with a slow phone and Ctrl+C
#   comes while it is in progress: it finishes, and the station ends.
# The record then holds one line per plug with its result; the other id's
# device heard nothing. Each wait is bounded by minutes, not seconds: the
# guest emulates its processor.
#   station.sh VIRTUAL_PHONE ORLIX_FLASH
set -euo pipefail
phone="$1"
flash="$2"
gadget="$USB_VM_SOURCE/tools/usb-vm/gadget.sh"
work="$USB_VM_RUN/work"
package="$work/package"
record="$work/record.jsonl"
rm -rf "$work"
mkdir -p "$work" "$package"
# shellcheck source=guest_steps.sh
. "$USB_VM_SOURCE/tests/e2e/usb-vm/guest_steps.sh"
trap kill_phones EXIT

head -c 65536 /dev/urandom >"$package/misc.img"
head -c 600000 /dev/urandom >"$package/boot.img"
printf 'misc raw 64k misc.img\nboot raw 1m boot.img\n' >"$package/flash.cfg"

declare -A gs  # gadget name -> the phone's side, /dev/ttyGSn
for n in 1 2 3 4; do
  read -r gs[st$n] _ <<<"$("$gadget" acm "st$n" --id 1234:abcd --serial "ST$n" \
    --manufacturer Orlix --product "Kestrel boot loader")"
  [ "$n" -eq 1 ] || "$gadget" unbind "st$n"
done
read -r other_gs _ <<<"$("$gadget" acm other --id 1234:0001 --serial OTHER)"
cat "$other_gs" >"$work/other-heard.bytes" &
pids+=($!)
bulk_dir="$("$gadget" ffs bulk --id 1234:abce --serial BULK1 --manufacturer Orlix \
  --product "Kestrel bulk loader")"

# SERIAL COUNT: waits until the record holds COUNT lines of SERIAL (at most
# 4 minutes), or fails when the station has ended before.
lines_of() {
  if [ -f "$record" ]; then grep -c "\"serial\":\"$1\"" "$record" || true; else echo 0; fi
}
wait_record() {
  local i
  for ((i = 0; i < 2400; i++)); do
    [ "$(lines_of "$1")" -ge "$2" ] && return 0
    kill -0 "$station" 2>/dev/null || fail "the station ended before $1's line $2"
    sleep 0.1
  done
  fail "no record line $2 of $1 within 4 minutes"
}

# WHO: a phone that ended is let go of: the station holds no device open
# while none is in progress (a port held would also keep its ttyACM number).
holds_no_device() {
  local fd target
  for fd in "/proc/$station/fd"/*; do
    target="$(readlink "$fd" || true)"
    case "$target" in
      /dev/ttyACM* | /dev/bus/usb/*) fail "after $1's end the station still holds $target" ;;
    esac
  done
}

# A command started with & in a script ignores SIGINT: given back to the
# station (same process) so that the Ctrl+C below reaches it.
start_phone st1 --tty "${gs[st1]}" --out "$work/st1-out"
begin_row "present at the start"
python3 -c 'import os,signal,sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
  "$flash" --yes --json --watch --usb-id 1234:abcd --usb-id 1234:abce --record "$record" \
  "$package" >"$work/station.log" 2>"$work/station-text.log" &
station=$!
pids+=("$station")
wait_record ST1 1
end_phone st1 0

begin_row "one after another, unplugged mid-flash"
start_phone st2 --tty "${gs[st2]}" --unplug nxt:1:1 --unplug-command "$gadget unbind st2"
"$gadget" bind st2
wait_record ST2 1
end_phone st2 1

begin_row "two at once"
start_phone st3 --tty "${gs[st3]}" --out "$work/st3-out"
start_phone st4 --tty "${gs[st4]}" --out "$work/st4-out"
udc3="$("$gadget" udc-file st3)"
udc4="$("$gadget" udc-file st4)"
cat /run/usb-vm-gadget/st3.udc >"$udc3"
cat /run/usb-vm-gadget/st4.udc >"$udc4"
wait_record ST3 1
wait_record ST4 1
end_phone st3 0
end_phone st4 0

begin_row "plugged in again after success"
"$gadget" unbind st1
holds_no_device "ST1, ST3 and ST4"
start_phone st1-again --tty "${gs[st1]}" --out "$work/st1-again-out"
"$gadget" bind st1
wait_record ST1 2
end_phone st1-again 0

begin_row "bulk route"
start_phone bulk --functionfs "$bulk_dir" --out "$work/bulk-out"
"$gadget" bind bulk
wait_record BULK1 1
end_phone bulk 0
holds_no_device BULK1

begin_row "Ctrl+C with one in progress"
"$gadget" unbind st4
# The phone holds its layout verdict 10 s: the stop comes while it waits.
start_phone st4-again --tty "${gs[st4]}" --out "$work/st4-again-out" --delay cfn=10
"$gadget" bind st4
# In progress: the station has sent its layout to the device ST4 came back as.
in_progress() {
  local device
  device="$(grep '"event":"arrived".*"serial":"ST4"' "$work/station.log" |
    sed -n '2s/.*"device":"\([^"]*\)".*/\1/p')"
  [ -n "$device" ] && grep -qF "[$device] Sending the partition layout" "$work/station-text.log"
}
for ((i = 0; i < 1200; i++)); do
  in_progress && break
  sleep 0.1
done
[ "$i" -lt 1200 ] || fail "the station did not take ST4 again within 2 minutes"
kill -INT "$station"
status=0
wait "$station" || status=$?
# ST2 failed, so the run's exit is 1; 130 would be a phone not done.
[ "$status" -eq 1 ] || fail "the station exited with $status, not 1"
end_phone st4-again 0
has "$work/station-text.log" "no new phones are taken; the phone in progress finishes"

begin_row "the record"
cat "$record"
for out in st1-out st3-out st4-out st1-again-out bulk-out st4-again-out; do
  same_file "$package/boot.img" "$work/$out/boot.img"
done
# One line per plug, in the order they ended, ST3 and ST4 either way round.
results="$(python3 - "$record" <<'EOF'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
for l in lines:
    assert l["usbId"] in ("1234:abcd", "1234:abce"), l
    assert l["result"] != "flashed" or (l["cause"] is None and l["bytes"] == 665536), l
    assert l["result"] == "flashed" or l["cause"], l
order = [l["serial"] + " " + l["result"] for l in lines]
if order[2:4] == ["ST4 flashed", "ST3 flashed"]:
    order[2:4] = order[3:1:-1]
print(" / ".join(order))
EOF
)" || fail "the record's lines are not as they should be"
expected="ST1 flashed / ST2 failed / ST3 flashed / ST4 flashed / ST1 flashed / BULK1 flashed / ST4 flashed"
[ "$results" = "$expected" ] || fail "the record says $results, not $expected"
grep '"serial":"ST2"' "$record" | grep -q 'went away' || fail "ST2's cause is not the device gone"
kill "${pids[0]}" 2>/dev/null || true
[ ! -s "$work/other-heard.bytes" ] || fail "the device of another id heard bytes"
begin_row ""
echo "usb-vm station: all rows passed"
