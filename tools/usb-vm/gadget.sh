#!/usr/bin/env bash
# USB gadgets on the guest's dummy_hcd controllers, through configfs: the
# phone's side of a cable whose other end is the same guest's host side.
# Runs inside the guest of tools/usb-vm/run.sh, as root.
#   gadget.sh acm NAME --id VID:PID [STRINGS] [--udc UDC]
#       an ACM serial function, bound at once; prints "/dev/ttyGSn /dev/ttyACMm"
#       (the phone's side and the host's) once cdc_acm has the host side
#   gadget.sh ffs NAME --id VID:PID [STRINGS] [--udc UDC] [--mount DIR]
#       a FunctionFS function mounted at DIR (default /dev/ffs-NAME), not bound:
#       the phone program writes its descriptors to DIR/ep0, then "bind"
#   gadget.sh bind NAME     plugs the cable in (for ffs once DIR/ep1 exists) and
#                           waits until the host side has enumerated the device
#   gadget.sh unbind NAME   pulls the cable (writes "" to UDC) and waits until
#                           the host side has lost the device
#   gadget.sh host NAME     prints the host side's device in sysfs
#   gadget.sh udc-file NAME prints the gadget's UDC file
#   gadget.sh remove NAME   unbinds and takes the gadget apart
# STRINGS: --serial TEXT --manufacturer TEXT --product TEXT. UDC defaults to
# the first dummy_udc.N that no gadget uses; dummy_udc.N's host side is
# dummy_hcd.N. Every wait is bounded (10 s) and fails with the reason.
set -euo pipefail

gadgets=/sys/kernel/config/usb_gadget
state=/run/usb-vm-gadget
limit_tenths=100

fail() {
  echo "gadget.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

# Polls until the command succeeds, at most limit_tenths tenths of a second.
wait_until() {
  local what="$1" i
  shift
  for ((i = 0; i < limit_tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "$what within $((limit_tenths / 10)) s"
}

free_udc() {
  local udc used g
  for udc in /sys/class/udc/*; do
    udc="$(basename "$udc")"
    used=no
    for g in "$gadgets"/*/UDC; do
      [ -f "$g" ] && [ "$(cat "$g")" = "$udc" ] && used=yes
    done
    for g in "$state"/*.udc; do
      [ -f "$g" ] && [ "$(cat "$g")" = "$udc" ] && used=yes
    done
    if [ "$used" = no ]; then
      echo "$udc"
      return 0
    fi
  done
  fail "every UDC is taken (more with run.sh --udcs N)"
}

# The host side of dummy_udc.N is the one port of dummy_hcd.N's root hub.
host_device() {
  local udc n dev
  udc="$(cat "$state/$1.udc")"
  n="${udc#dummy_udc.}"
  for dev in /sys/devices/platform/dummy_hcd."$n"/usb*/*-1; do
    if [ -d "$dev" ] && [ -n "$(cat "$dev/bConfigurationValue" 2>/dev/null)" ]; then
      echo "$dev"
      return 0
    fi
  done
  return 1
}

host_gone() { ! host_device "$1" >/dev/null; }

host_tty() {
  local dev t
  dev="$(host_device "$1")" || return 1
  for t in "$dev"/*:1.*/tty/ttyACM*; do
    if [ -e "$t" ] && [ -c "/dev/$(basename "$t")" ]; then
      echo "/dev/$(basename "$t")"
      return 0
    fi
  done
  return 1
}

gadget_tty() {
  local node
  node="/dev/ttyGS$(cat "$gadgets/$1/functions/acm.$1/port_num")"
  [ -c "$node" ] && echo "$node"
}

ttys() {
  local gadget host
  gadget="$(gadget_tty "$1")" && host="$(host_tty "$1")" && echo "$gadget $host"
}

known() {
  if [ ! -d "$gadgets/$1" ] || [ ! -f "$state/$1.udc" ]; then fail "no gadget $1"; fi
}

create() {
  local kind="$1" name="$2" id="" serial="" manufacturer="" product="" udc="" mountpoint=""
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --id) id="${2:?--id needs VID:PID}" ;;
      --serial) serial="${2?}" ;;
      --manufacturer) manufacturer="${2?}" ;;
      --product) product="${2?}" ;;
      --udc) udc="${2:?--udc needs a name}" ;;
      --mount) [ "$kind" = ffs ] || usage; mountpoint="${2:?--mount needs a folder}" ;;
      *) usage ;;
    esac
    shift 2
  done
  [[ "$id" =~ ^[0-9a-fA-F]{4}:[0-9a-fA-F]{4}$ ]] || fail "--id VID:PID in hexadecimal is required"
  [[ "$name" =~ ^[A-Za-z0-9_-]+$ ]] || fail "a gadget name is letters, digits, - and _"
  [ ! -e "$gadgets/$name" ] || fail "gadget $name exists"
  [ -n "$udc" ] || udc="$(free_udc)"
  [ -e "/sys/class/udc/$udc" ] || fail "no UDC $udc"

  local g="$gadgets/$name"
  mkdir -p "$state"
  mkdir "$g"
  echo "0x${id%%:*}" >"$g/idVendor"
  echo "0x${id##*:}" >"$g/idProduct"
  echo 0x0200 >"$g/bcdUSB"
  echo 0x0100 >"$g/bcdDevice"
  mkdir "$g/strings/0x409"
  if [ -n "$serial" ]; then printf '%s' "$serial" >"$g/strings/0x409/serialnumber"; fi
  if [ -n "$manufacturer" ]; then printf '%s' "$manufacturer" >"$g/strings/0x409/manufacturer"; fi
  if [ -n "$product" ]; then printf '%s' "$product" >"$g/strings/0x409/product"; fi
  mkdir -p "$g/configs/c.1/strings/0x409"
  echo 100 >"$g/configs/c.1/MaxPower"
  mkdir "$g/functions/$kind.$name"
  ln -s "$g/functions/$kind.$name" "$g/configs/c.1/"
  echo "$udc" >"$state/$name.udc"
  if [ "$kind" = acm ]; then
    bind "$name"
    ttys "$name"
  else
    mountpoint="${mountpoint:-/dev/ffs-$name}"
    mkdir -p "$mountpoint"
    mount -t functionfs "$name" "$mountpoint"
    echo "$mountpoint" >"$state/$name.mount"
    echo "$mountpoint"
  fi
}

bind() {
  local name="$1" g="$gadgets/$1"
  known "$name"
  [ -z "$(cat "$g/UDC")" ] || fail "gadget $name is plugged in already"
  if [ -f "$state/$name.mount" ]; then
    local mountpoint
    mountpoint="$(cat "$state/$name.mount")"
    wait_until "no descriptors in $mountpoint/ep0 (no $mountpoint/ep1)" test -e "$mountpoint/ep1"
  fi
  cat "$state/$name.udc" >"$g/UDC"
  wait_until "the host side did not enumerate $name" host_device "$name" >/dev/null
  if [ -d "$g/functions/acm.$name" ]; then
    wait_until "no tty on both sides of $name" ttys "$name" >/dev/null
  fi
}

unbind() {
  local name="$1"
  known "$name"
  [ -n "$(cat "$gadgets/$name/UDC")" ] || fail "gadget $name is not plugged in"
  echo "" >"$gadgets/$name/UDC"
  wait_until "the host side still has $name" host_gone "$name"
}

remove() {
  local name="$1" g="$gadgets/$1" f
  known "$name"
  [ -z "$(cat "$g/UDC")" ] || unbind "$name"
  for f in "$g"/configs/c.1/*.*; do [ -L "$f" ] && rm "$f"; done
  rmdir "$g/configs/c.1/strings/0x409" "$g/configs/c.1"
  if [ -f "$state/$name.mount" ]; then
    umount "$(cat "$state/$name.mount")"
    rm "$state/$name.mount"
  fi
  rmdir "$g"/functions/* "$g/strings/0x409" "$g"
  rm "$state/$name.udc"
}

[ $# -ge 2 ] || usage
command="$1"
name="$2"
shift 2
case "$command" in
  acm | ffs) create "$command" "$name" "$@" ;;
  bind | unbind | remove) [ $# -eq 0 ] || usage; "$command" "$name" ;;
  host) known "$name"; host_device "$name" || fail "gadget $name is not enumerated" ;;
  udc-file) known "$name"; echo "$gadgets/$name/UDC" ;;
  *) usage ;;
esac
