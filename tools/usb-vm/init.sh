#!/bin/sh
# shellcheck disable=SC3040 # busybox sh has pipefail
# PID 1 of the guest that tools/usb-vm/run.sh boots (busybox sh, from the
# initramfs): the file systems, the USB modules, the host's folders over 9p,
# then the one script named on the kernel command line; its output, status
# and times go into the run folder, and the guest powers off. Should init
# itself fail, the kernel panics and run.sh reports the console.
set -euo pipefail
export PATH=/bin

fail() {
  echo "usb-vm init: $*" >/dev/console
  poweroff -f
  sleep 60
}

mount -t proc proc /proc
read -r cmdline </proc/cmdline
option() {
  for word in $cmdline; do
    case "$word" in "usbvm.$1="*) echo "${word#*=}" ;; esac
  done
}
uptime_now() { cut -d' ' -f1 /proc/uptime; }

mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
ln -sf /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
for dir in /dev/shm /tmp /run; do mount -t tmpfs -o mode=1777 tmpfs "$dir"; done
hostname usb-vm
ip link set lo up

run="$(option run)"
script="$(option script)"
udcs="$(option udcs)"
if [ -z "$run" ] || [ -z "$script" ] || [ -z "$udcs" ]; then
  fail "usbvm.run, usbvm.script or usbvm.udcs missing"
fi

while read -r module; do
  if [ "$module" = dummy_hcd ]; then
    modprobe dummy_hcd "num=$udcs" || fail "modprobe dummy_hcd num=$udcs failed"
  else
    modprobe "$module" || fail "modprobe $module failed"
  fi
done </etc/usb-vm-modules
mount -t configfs configfs /sys/kernel/config || fail "configfs did not mount"

# Read-only shares cache what they read: every program from /usr starts
# faster. The run folder does not, so the host sees its files at once.
nine_p=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o "$nine_p,ro,cache=loose" usr /usr || fail "the host's /usr did not mount"
# Host programs find their loader and libraries where they expect them.
ln -s /usr/lib64 /lib64
ln -s /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
for share in $(option shares | tr ',' ' '); do
  path="${share#*:}"
  mkdir -p "$path"
  mount -t 9p -o "$nine_p,ro,cache=loose" "${share%%:*}" "$path" || fail "$path did not mount"
done
mkdir -p "$run"
mount -t 9p -o "$nine_p" run "$run" || fail "the run folder $run did not mount"
cd "$run" || fail "no run folder"

echo "up $(uptime_now)" >"$run/times"
: >"$run/up"
echo "script $(uptime_now)" >>"$run/times"
status=0
# shellcheck disable=SC2016 # expanded by that bash
env -i PATH=/bin:/usr/local/bin:/usr/bin:/usr/sbin HOME=/root \
  TMPDIR=/tmp LANG=C.UTF-8 USB_VM_RUN="$run" USB_VM_SOURCE="$(option source)" \
  USB_VM_UDCS="$udcs" \
  /usr/bin/bash -c 'eval "args=($(<args))"; exec "$0" "${args[@]}"' "$script" \
  </dev/null >"$run/output" 2>&1 || status=$?
echo "end $(uptime_now)" >>"$run/times"
echo "$status" >"$run/status"
sync
poweroff -f
