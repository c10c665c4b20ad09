#!/usr/bin/env bash
# Runs inside the guest of tools/usb-vm/run.sh (ctest's usb_vm.smoke): the
# phone as USB gadgets on dummy_hcd, the installer on the host side.
#   acm      an ACM gadget 1234:abcd enumerates with its strings under
#            cdc_acm; orlix-flash --port /dev/ttyACM0 flashes a package through
#            it byte for byte to virtual-phone --tty /dev/ttyGS0
#   unplug   the same with the cable pulled after the first block
#            (--unplug nxt:0:1): both sides end, and the cable plugs back in
#   bulk     a FunctionFS gadget 1234:abce enumerates as one vendor interface
#            with two bulk endpoints; a libusb program raises the lines and
#            runs the installation byte for byte to virtual-phone --functionfs
#   early    the same program sending "STR!" without raising the lines: the
#            phone ends with a protocol error
# Each step is a row that prints its time.
#   smoke.sh VIRTUAL_PHONE ORLIX_FLASH USB_BULK_CLIENT
set -euo pipefail
phone="$1"
flash="$2"
client="$3"
gadget="$USB_VM_SOURCE/tools/usb-vm/gadget.sh"
work="$USB_VM_RUN/work"
rm -rf "$work"
mkdir -p "$work/package"
# shellcheck source=guest_steps.sh
. "$USB_VM_SOURCE/tests/e2e/usb-vm/guest_steps.sh"
trap kill_phones EXIT

summary_says() {
  grep -qF -- "$2" "$work/$1.json" || fail "the phone's summary ($1) does not say $2"
}

# FILE VALUE: a sysfs attribute.
attribute_is() {
  local value
  value="$(cat "$1")"
  [ "$value" = "$2" ] || fail "$1 is \"$value\", not \"$2\""
}

head -c 600000 /dev/urandom >"$work/package/boot.img"
printf 'boot raw 1m boot.img\n' >"$work/package/flash.cfg"

begin_row acm
ttys="$("$gadget" acm kestrel --id 1234:abcd --serial KESTREL01 --manufacturer Orlix \
  --product "Kestrel boot loader")" || fail "no ACM gadget"
read -r gadget_tty host_tty <<<"$ttys"
device="$("$gadget" host kestrel)"
attribute_is "$device/idVendor" 1234
attribute_is "$device/idProduct" abcd
attribute_is "$device/serial" KESTREL01
attribute_is "$device/product" "Kestrel boot loader"
attribute_is "$device/speed" 480
driver="$(readlink "$device/${device##*/}:1.0/driver")"
[ "${driver##*/}" = cdc_acm ] || fail "the host side's driver is ${driver##*/}, not cdc_acm"
echo "gadget $gadget_tty, host $host_tty (cdc_acm) at $device"
start_phone acm --tty "$gadget_tty" --out "$work/acm-flashed"
"$flash" --yes --port "$host_tty" "$work/package" >"$work/acm-flash.log" 2>&1 ||
  fail "orlix-flash over $host_tty failed"
end_phone acm 0
same_file "$work/package/boot.img" "$work/acm-flashed/boot.img"
summary_says acm '"result":"completed"'
summary_says acm '"route":{"kind":"tty","path":"'"$gadget_tty"'"}'

begin_row unplug
start_phone unplug --tty "$gadget_tty" --unplug nxt:0:1 \
  --unplug-command "$gadget unbind kestrel"
status=0
timeout 60 "$flash" --yes --port "$host_tty" "$work/package" >"$work/unplug-flash.log" 2>&1 ||
  status=$?
[ "$status" -eq 1 ] || fail "orlix-flash exited with $status when the cable was pulled, not 1"
end_phone unplug 1
summary_says unplug '"result":"unplugged"'
summary_says unplug 'cable pulled at nxt:0:1'
[ ! -e "$host_tty" ] || fail "$host_tty outlived the cable"
"$gadget" bind kestrel
echo "plugged back in: $("$gadget" host kestrel)"

begin_row bulk
dir="$("$gadget" ffs bulk --id 1234:abce --serial KESTREL02 --manufacturer Orlix \
  --product "Kestrel boot loader")" || fail "no FunctionFS gadget"
start_phone bulk --functionfs "$dir" --out "$work/bulk-flashed"
"$gadget" bind bulk
device="$("$gadget" host bulk)"
interface="$device/${device##*/}:1.0"
attribute_is "$device/idVendor" 1234
attribute_is "$device/idProduct" abce
attribute_is "$device/bNumInterfaces" " 1"
attribute_is "$interface/bInterfaceClass" ff
attribute_is "$interface/bNumEndpoints" 02
directions=""
for endpoint in "$interface"/ep_*; do
  attribute_is "$endpoint/type" Bulk
  directions+="$(cat "$endpoint/direction") "
done
[ "$directions" = "out in " ] || [ "$directions" = "in out " ] ||
  fail "the bulk endpoints go \"$directions\", not one each way"
lsusb -v -d 1234:abce >"$work/lsusb.log" 2>&1 || fail "lsusb -v -d 1234:abce failed"
grep -q 'bInterfaceClass *255' "$work/lsusb.log" || fail "lsusb sees no vendor interface"
[ "$(grep -c 'Transfer Type *Bulk' "$work/lsusb.log")" -eq 2 ] ||
  fail "lsusb does not see two bulk endpoints"
echo "FunctionFS gadget at $device: one vendor interface, bulk $directions"
"$client" 1234:abce install "$work/package/boot.img" >"$work/bulk-client.log" 2>&1 ||
  fail "the libusb installation failed"
end_phone bulk 0
same_file "$work/package/boot.img" "$work/bulk-flashed/boot.img"
summary_says bulk '"result":"completed"'
summary_says bulk '"lineStates":[2,3],"refusedRequests":[]'
summary_says bulk '"installer: SET_CONTROL_LINE_STATE 3","installer: STR!"'

begin_row early
# Closing ep0 took the gadget off the bus; the next phone brings it back.
start_phone early --functionfs "$dir"
"$gadget" bind bulk
status=0
"$client" 1234:abce hello --no-line-state >"$work/early-client.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the client exited with $status, not 1, without raising the lines"
end_phone early 1
summary_says early '"result":"protocol-error"'
summary_says early 'before SET_CONTROL_LINE_STATE 3 (DTR and RTS); line states so far: none'
begin_row ""
echo "usb-vm smoke: all steps passed"
