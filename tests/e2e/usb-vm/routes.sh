#!/usr/bin/env bash
# Runs inside the guest of tools/usb-vm/run.sh (ctest's usb_vm.routes):
# orlix-flash as a Linux user meets it, against the phone as USB gadgets on
# dummy_hcd. Two gadgets are plugged in: "kestrel", an ACM function
# 1234:abcd (serial KESTREL01), and "bulk", a FunctionFS vendor interface
# 1234:abce (serial KESTREL02). Rows, each timed:
#   list        --list and --list --json show both with their fields
#   udev-rule   --udev-rule for either, by --port and by --usb-id
#   acm         --usb-id 1234:abcd chooses the ACM gadget of the two and
#               flashes byte for byte over /dev/ttyACM0
#   bulk        --usb-id 1234:abce flashes byte for byte over the bulk route
#   boot-tool   a boot tool that plugs in a third gadget: the device that
#               appeared is chosen over those present before, which hear nothing
#   pull-acm    the cable pulled in the second partition: the hang-up words
#   pull-bulk   within 2 s, the complete partition named, on either route
#   permission  a user who may not open the device is told so within 2 s
# The guest emulates its processor, so a program takes seconds just to start
# there, more on a slower host; "within 2 s" is 2 s beyond the time the guest
# takes to run "orlix-flash --version" (the start-up, measured first). The
# faults these bounds catch take 10 s (a bounded wait) or 30 s (--wait).
#   busy        a second orlix-flash meets the port the first one holds
#   settle      nothing is sent for 2 s after the open, and what the phone
#               sent before is not taken for an answer
#   routes.sh VIRTUAL_PHONE ORLIX_FLASH
set -euo pipefail
phone="$1"
flash="$2"
gadget="$USB_VM_SOURCE/tools/usb-vm/gadget.sh"
work="$USB_VM_RUN/work"
# The user without rights reads the package from a folder of the guest's own.
package=/tmp/package
rm -rf "$work" "$package"
mkdir -p "$work" "$package"
# shellcheck source=guest_steps.sh
. "$USB_VM_SOURCE/tests/e2e/usb-vm/guest_steps.sh"
trap kill_phones EXIT

# NAME: a phone that was there only to be present is stopped; it heard no
# installer (no line state was set).
stop_phone() {
  kill "${phones[$1]}" 2>/dev/null || true
  wait "${phones[$1]}" 2>/dev/null || true
  unset "phones[$1]"
  if [ -f "$work/$1.json" ]; then has "$work/$1.json" '"lineStates":[]'; fi
}

lacks() { ! grep -qF -- "$2" "$1" || fail "$1 says: $2"; }

# NAME EXIT ARGS...: orlix-flash with its output in NAME.log; the exit status
# it must have.
run_flash() {
  local name="$1" expected="$2" status=0
  shift 2
  timeout 60 "$flash" "$@" >"$work/$name.log" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "orlix-flash $* exited with $status, not $expected"
}

# Two partitions, so that a cable pulled in the second leaves one complete.
head -c 65536 /dev/urandom >"$package/misc.img"
head -c 600000 /dev/urandom >"$package/boot.img"
printf 'misc raw 64k misc.img\nboot raw 1m boot.img\n' >"$package/flash.cfg"
chmod -R a+rX "$package"

read -r kestrel_gs kestrel_acm <<<"$("$gadget" acm kestrel --id 1234:abcd --serial KESTREL01 \
  --manufacturer Orlix --product "Kestrel boot loader")"
bulk_dir="$("$gadget" ffs bulk --id 1234:abce --serial KESTREL02 --manufacturer Orlix \
  --product "Kestrel bulk loader")"
# A FunctionFS gadget is on the bus while a program serves its ep0: the phone
# serves it; each phone that ends takes it off, and the next brings it back.
plug_bulk_phone() {
  start_phone "$@" --functionfs "$bulk_dir"
  "$gadget" bind bulk
}
plug_bulk_phone bulk-list
bulk_device="$("$gadget" host bulk)"
bulk_node="$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$bulk_device/busnum")" \
  "$(cat "$bulk_device/devnum")")"
echo "gadgets: kestrel $kestrel_gs -> $kestrel_acm, bulk $bulk_dir -> $bulk_node"

# The guest's start-up time for orlix-flash, the slowest of three runs.
startup=0
for _ in 1 2 3; do
  start="$(uptime_now)"
  "$flash" --version >/dev/null
  startup="$(awk -v s="$startup" -v a="$start" -v b="$(uptime_now)" \
    'BEGIN { d = b - a; printf "%.2f", (d > s ? d : s) }')"
done
quick="$(awk -v s="$startup" 'BEGIN { printf "%.2f", s + 2 }')"
echo "orlix-flash starts in $startup s here; \"within 2 s\" allows $quick s"

begin_row list
run_flash list 0 --list
cat "$work/list.log"
has "$work/list.log" "$kestrel_acm  1234:abcd  serial KESTREL01  \"Kestrel boot loader\"  interface 0  driver cdc_acm  serial route"
has "$work/list.log" "$bulk_node  1234:abce  serial KESTREL02  \"Kestrel bulk loader\"  interface 0  driver none  bulk route"
[ "$(wc -l <"$work/list.log")" -eq 2 ] || fail "--list shows other devices than the two gadgets"
run_flash list-json 0 --list --json
cat "$work/list-json.log"
has "$work/list-json.log" '{"event":"candidate","route":"serial","path":"'"$kestrel_acm"'","byId":null,"vendor":"1234","product":"abcd","serial":"KESTREL01","productName":"Kestrel boot loader","manufacturer":"Orlix","interface":0,"driver":"cdc_acm"}'
has "$work/list-json.log" '{"event":"candidate","route":"bulk","path":"'"$bulk_node"'","byId":null,"vendor":"1234","product":"abce","serial":"KESTREL02","productName":"Kestrel bulk loader","manufacturer":"Orlix","interface":0,"driver":null}'
has "$work/list-json.log" '"exitCode":0,"text":"2 candidates"'

begin_row udev-rule
run_flash rule-port 0 --udev-rule --port "$kestrel_acm"
cat "$work/rule-port.log"
has "$work/rule-port.log" 'SUBSYSTEM=="tty", ATTRS{idVendor}=="1234", ATTRS{idProduct}=="abcd", ATTRS{serial}=="KESTREL01", ENV{ID_MM_DEVICE_IGNORE}="1", TAG+="uaccess"'
run_flash rule-id 0 --udev-rule --usb-id 1234:abce
cat "$work/rule-id.log"
has "$work/rule-id.log" 'SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="1234", ATTR{idProduct}=="abce", ENV{ID_MM_DEVICE_IGNORE}="1", TAG+="uaccess"'
stop_phone bulk-list

begin_row acm
start_phone acm --tty "$kestrel_gs" --out "$work/acm-out"
plug_bulk_phone acm-other
run_flash acm 0 --yes --usb-id 1234:abcd "$package"
end_phone acm 0
same_file "$package/misc.img" "$work/acm-out/misc.img"
same_file "$package/boot.img" "$work/acm-out/boot.img"
has "$work/acm.log" "Connected to $kestrel_acm"
stop_phone acm-other

begin_row bulk
plug_bulk_phone bulk --out "$work/bulk-out"
run_flash bulk 0 --yes --usb-id 1234:abce:KESTREL02 "$package"
end_phone bulk 0
same_file "$package/misc.img" "$work/bulk-out/misc.img"
same_file "$package/boot.img" "$work/bulk-out/boot.img"
has "$work/bulk.json" '"lineStates":[2,3]'
has "$work/bulk.log" "Connected to usb 1234:abce serial KESTREL02"

begin_row boot-tool
read -r late_gs late_acm <<<"$("$gadget" acm late --id 1234:abcd --serial KESTREL03 \
  --manufacturer Orlix --product "Kestrel boot loader")"
"$gadget" unbind late
plug_bulk_phone boot-tool-other
# What the devices present before hear: nothing.
cat "$kestrel_gs" >"$work/kestrel-heard.bytes" &
listener=$!
pids+=("$listener")
start_phone boot-tool --tty "$late_gs" --out "$work/boot-tool-out"
cat >"$work/switch-phone.sh" <<EOF
#!/bin/sh
[ "\$1" = enterbootloader ] && exec "$gadget" bind late
exit 0
EOF
chmod +x "$work/switch-phone.sh"
run_flash boot-tool 0 --yes --boot-tool "$work/switch-phone.sh" "$package"
end_phone boot-tool 0
same_file "$package/boot.img" "$work/boot-tool-out/boot.img"
late_acm="$(grep -o 'Connected to /dev/ttyACM[0-9]*' "$work/boot-tool.log")" ||
  fail "orlix-flash names no port it connected to"
[ "${late_acm#Connected to }" != "$kestrel_acm" ] || fail "the device present before was chosen"
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
[ ! -s "$work/kestrel-heard.bytes" ] || fail "the ACM device present before heard bytes"
stop_phone boot-tool-other
"$gadget" remove late

# NAME ROUTE-OPTIONS...: the cable pulled at the second partition's second
# block; orlix-flash ends with the hang-up words within 2 s, naming misc.
pull_cable() {
  local name="$1" pulled ended
  shift
  timeout 60 "$flash" --yes --json "$@" "$package" >"$work/$name.log" 2>"$work/$name-text.log" ||
    true
  ended="$(uptime_now)"
  end_phone "$name" 1
  has "$work/$name.json" '"result":"unplugged"'
  pulled="$(cat "$work/$name.pulled")"
  echo "$name: orlix-flash ended $(seconds_between "$pulled" "$ended") s after the cable was pulled"
  within "$pulled" "$ended" "$quick" ||
    fail "orlix-flash ended more than 2 s (+ start-up) after the cable was pulled"
  has "$work/$name.log" '"exitCode":1'
  has "$work/$name.log" '"completePartitions":["misc"]'
  has "$work/$name-text.log" "the link to the phone ended before"
  # In the transport's own words: the device went away, not a failed read.
  has "$work/$name-text.log" "went away"
  echo "$name: $(grep -m1 '^Cause: .*went away' "$work/$name-text.log")"
  has "$work/$name-text.log" "Complete on the phone: misc."
}

begin_row pull-acm
start_phone pull-acm --tty "$kestrel_gs" --unplug nxt:1:1 \
  --unplug-command "cut -d' ' -f1 /proc/uptime >$work/pull-acm.pulled; $gadget unbind kestrel"
pull_cable pull-acm --usb-id 1234:abcd
"$gadget" bind kestrel

begin_row pull-bulk
plug_bulk_phone pull-bulk --unplug nxt:1:1 \
  --unplug-command "cut -d' ' -f1 /proc/uptime >$work/pull-bulk.pulled; $gadget unbind bulk"
pull_cable pull-bulk --usb-id 1234:abce

begin_row permission
# Without udev every node is root's only, as a desktop without a rule has it.
plug_bulk_phone permission-bulk
as_nobody() { /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
for route in "port $kestrel_acm" "usb-id 1234:abcd" "usb-id 1234:abce"; do
  read -r option device <<<"$route"
  start="$(uptime_now)"
  code=0
  as_nobody timeout 30 "$flash" --yes "--$option" "$device" "$package" \
    >"$work/permission.log" 2>&1 || code=$?
  ended="$(uptime_now)"
  echo "permission --$option $device: exit $code after $(seconds_between "$start" "$ended") s"
  [ "$code" -eq 1 ] || fail "exit $code, not 1"
  within "$start" "$ended" "$quick" || fail "the permission words took more than 2 s (+ start-up)"
  has "$work/permission.log" "Your user may not open"
  has "$work/permission.log" "orlix-flash --udev-rule"
done
sed 's/^/  /' "$work/permission.log"
stop_phone permission-bulk

begin_row busy
# The first orlix-flash holds each port while its phone takes its time (20 s
# for its layout verdict, longer than the three second runs take even in a
# slow guest); the second is told, and the first still completes.
start_phone busy-acm --tty "$kestrel_gs" --out "$work/busy-acm-out" --delay cfn=20
timeout 60 "$flash" --yes --port "$kestrel_acm" "$package" >"$work/busy-first-acm.log" 2>&1 &
first_acm=$!
plug_bulk_phone busy-bulk --out "$work/busy-bulk-out" --delay cfn=20
timeout 60 "$flash" --yes --usb-id 1234:abce "$package" >"$work/busy-first-bulk.log" 2>&1 &
first_bulk=$!
# Both must hold their port before the second comes: in a guest slowed by a
# loaded machine that can take longer than the time a phone waits for CFN!.
connected=false
for ((i = 0; i < 600; i++)); do
  if grep -q "Connected to" "$work/busy-first-acm.log" &&
    grep -q "Connected to" "$work/busy-first-bulk.log"; then
    connected=true
    break
  fi
  sleep 0.1
done
$connected || fail "the first orlix-flash runs did not both connect within 60 s"
for route in "port $kestrel_acm" "usb-id 1234:abcd" "usb-id 1234:abce"; do
  read -r option device <<<"$route"
  run_flash busy 1 --yes "--$option" "$device" "$package"
  has "$work/busy.log" "held by another program"
done
sed 's/^/  /' "$work/busy.log"
wait "$first_acm" || fail "the first orlix-flash on $kestrel_acm failed"
wait "$first_bulk" || fail "the first orlix-flash on the bulk route failed"
end_phone busy-acm 0
end_phone busy-bulk 0
same_file "$package/boot.img" "$work/busy-bulk-out/boot.img"
same_file "$package/boot.img" "$work/busy-acm-out/boot.img"

begin_row settle
python3 "$USB_VM_SOURCE/tests/e2e/usb-vm/settle_check.py" "$flash" "$package" "$kestrel_gs" \
  "$kestrel_acm" || fail "the settle"
begin_row ""
echo "usb-vm routes: all rows passed"
