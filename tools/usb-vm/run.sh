#!/usr/bin/env bash
# Runs one script inside a small QEMU guest that has a real Linux USB stack:
# dummy_hcd controllers (a gadget side and a host side in one kernel),
# configfs gadgets with ACM and FunctionFS, cdc_acm, sysfs and usbfs.
#   tools/usb-vm/run.sh [OPTIONS] SCRIPT [ARGS...]
# The host's /usr and the source tree are shared read-only at their own
# paths, the run folder read-write, so programs built here run there as they
# are. SCRIPT runs as root with the run folder as its working directory; its
# output is printed here, and its exit status is this script's. A guest that
# does not come up, or a script that does not end in time, is killed and
# reported on standard error with exit status 125.
# Options:
#   --out DIR         the run folder (made if missing; default a new folder
#                     under the cache, kept for a day); holds output,
#                     status, times, console.log and qemu.log
#   --share DIR       one more folder shared read-only at its own path
#   --udcs N          dummy_hcd controllers, dummy_udc.0 to N-1 (default 2)
#   --boot-timeout S  bound on the guest's start (default 120)
#   --timeout S       bound on the script's run (default 600)
# The kernel (Debian's linux-image-amd64 of today) is downloaded on first
# use; kernel and initramfs are kept in $USB_VM_CACHE (default build/usb-vm).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
cache="${USB_VM_CACHE:-$source_dir/build/usb-vm}"
guest_failed=125

usage() {
  sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

die() {
  echo "usb-vm: $*" >&2
  exit "$guest_failed"
}

# Names of modules the guest loads, dependencies resolved at build time.
modules=(virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_acm usb_f_fs cdc-acm)

out=""
shares=()
udcs=2
boot_timeout=120
timeout=600
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    --share) shares+=("$(cd "${2:?--share needs a folder}" && pwd)"); shift 2 ;;
    --udcs) udcs="${2:?--udcs needs a number}"; shift 2 ;;
    --boot-timeout) boot_timeout="${2:?--boot-timeout needs seconds}"; shift 2 ;;
    --timeout) timeout="${2:?--timeout needs seconds}"; shift 2 ;;
    -h | --help) usage ;;
    --) shift; break ;;
    -*) echo "usb-vm: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
script="$1"
shift
if ! [[ "$udcs" =~ ^[1-9][0-9]?$ ]] || [ "$udcs" -gt 32 ]; then
  echo "usb-vm: --udcs is 1 to 32" >&2
  exit 2
fi
for s in "$boot_timeout" "$timeout"; do
  [[ "$s" =~ ^[0-9]+$ ]] || { echo "usb-vm: time limits are whole seconds" >&2; exit 2; }
done
[ -f "$script" ] || { echo "usb-vm: no script $script" >&2; exit 2; }
script="$(cd "$(dirname "$script")" && pwd)/$(basename "$script")"

for tool in qemu-system-x86_64 busybox depmod python3 apt-get dpkg-deb flock; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/setup.sh"
done

# Paths travel on the kernel command line, which has no quoting.
plain_path() {
  [[ "$1" =~ ^/[A-Za-z0-9._/+@-]*$ ]] || die "path with characters the guest cannot take: $1"
}

# The kernel: the version linux-image-amd64 depends on today; a new one is
# fetched when Debian's lists name one. apt-cache takes seconds without a
# package cache, so its answer is kept for as long as the lists stay as they are.
kernel_version() {
  local lists v
  lists="$(stat -c '%n %s %Y' /var/lib/apt/lists/*Packages* 2>/dev/null | sha256sum | cut -c1-16)"
  if [ -f "$cache/kernel-version" ] && [ "$(cut -d' ' -f1 "$cache/kernel-version")" = "$lists" ]; then
    cut -d' ' -f2 "$cache/kernel-version"
    return 0
  fi
  v="$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -n 1)"
  [ -n "$v" ] || die "apt-cache names no kernel for linux-image-amd64 (run apt-get update)"
  echo "$lists $v" >"$cache/kernel-version"
  echo "$v"
}

fetch_kernel() {
  local version="$1" dir work
  dir="$cache/kernel-$version"
  [ -f "$dir/vmlinux" ] && [ -f "$dir/package.deb" ] && return 0
  echo "usb-vm: fetching linux-image-$version" >&2
  work="$(mktemp -d "$cache/.fetch.XXXXXX")"
  # apt-get download writes into the working directory.
  if ! (cd "$work" && apt-get download -q "linux-image-$version" >/dev/null 2>"$work/apt.log"); then
    cat "$work/apt.log" >&2
    rm -rf "$work"
    die "apt-get download linux-image-$version failed (network, or run apt-get update)"
  fi
  mv "$work"/linux-image-*.deb "$work/package.deb"
  dpkg-deb --fsys-tarfile "$work/package.deb" | tar -x -C "$work" "./boot/vmlinuz-$version"
  # QEMU starts the uncompressed kernel through its PVH entry; the bzImage's
  # own decompressor would cost seconds under TCG.
  python3 - "$work/boot/vmlinuz-$version" "$work/vmlinux" <<'EOF' || { rm -rf "$work"; die "no kernel in the package"; }
import lzma, sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit("usb-vm: no xz payload in " + sys.argv[1])
unpacker = lzma.LZMADecompressor(lzma.FORMAT_XZ)
image = unpacker.decompress(data[start:])
if not unpacker.eof or image[:4] != b"\x7fELF":
    sys.exit("usb-vm: the xz payload of " + sys.argv[1] + " is no ELF kernel")
open(sys.argv[2], "wb").write(image)
EOF
  rm -rf "$dir"
  mkdir -p "$dir"
  mv "$work/package.deb" "$work/vmlinux" "$dir/"
  rm -rf "$work"
}

# The initramfs: busybox, the modules with their dependencies, and /init. Its
# name carries a digest of everything it is made of.
build_initramfs() {
  local version="$1" dir digest stage tree root m line deps ko relative
  dir="$cache/kernel-$version"
  digest="$( (echo "$version ${modules[*]}"; cat "$here/init.sh" /bin/busybox /etc/ld.so.cache) | sha256sum | cut -c1-16)"
  initramfs="$dir/initramfs-$digest.cpio.gz"
  [ -f "$initramfs" ] && return 0
  echo "usb-vm: building the initramfs" >&2
  stage="$(mktemp -d "$cache/.initramfs.XXXXXX")"
  tree="$stage/package"
  dpkg-deb -x "$dir/package.deb" "$tree"
  depmod -b "$tree" "$version"
  root="$stage/root"
  mkdir -p "$root"/{bin,dev,etc,proc,root,run,sys,tmp,usr} "$root/lib/modules/$version"
  cp /bin/busybox "$root/bin/busybox"
  for applet in $(/bin/busybox --list); do
    [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
  done
  for m in "${modules[@]}"; do
    deps="$(modprobe -S "$version" -d "$tree" --show-depends "$m")" ||
      die "module $m not found in linux-image-$version"
    while read -r line; do
      case "$line" in
        insmod\ *)
          ko="${line#insmod }"
          ko="${ko% }"
          relative="${ko#"$tree/lib/modules/$version/"}"
          mkdir -p "$root/lib/modules/$version/$(dirname "$relative")"
          cp "$ko" "$root/lib/modules/$version/$relative"
          ;;
      esac
    done <<<"$deps"
  done
  cp "$tree/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$version/"
  depmod -b "$root" "$version"
  printf '%s\n' "${modules[@]}" >"$root/etc/usb-vm-modules"
  cp /etc/ld.so.cache "$root/etc/"
  printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' \
    >"$root/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
  cp "$here/init.sh" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$stage/initramfs"
  find "$dir" -name 'initramfs-*.cpio.gz' -delete
  mv "$stage/initramfs" "$initramfs"
  rm -rf "$stage"
}

mkdir -p "$cache"
started="$(date +%s.%N)"
version="$(kernel_version)"
initramfs=""
{
  # One preparer at a time; guests that find the cache ready only wait for the lock.
  flock 9
  fetch_kernel "$version"
  build_initramfs "$version"
} 9>"$cache/.lock"
prepared="$(date +%s.%N)"

if [ -z "$out" ]; then
  mkdir -p "$cache/runs"
  # Default run folders are kept for a day, for a look after the run.
  find "$cache/runs" -mindepth 1 -maxdepth 1 -name 'run.*' -mmin +1440 -exec rm -rf {} +
  out="$(mktemp -d "$cache/runs/run.XXXXXX")"
else
  mkdir -p "$out"
  out="$(cd "$out" && pwd)"
  rm -f "$out"/{output,console.log,qemu.log,status,up,times,args}
fi

# Read-only shares: /usr, the source tree, then --share folders that are not
# already inside one; the run folder is mounted last, read-write.
share_paths=("$source_dir")
for s in "${shares[@]}"; do
  inside=no
  for p in "${share_paths[@]}"; do
    case "$s/" in "$p"/*) inside=yes ;; esac
  done
  [ "$inside" = yes ] || share_paths+=("$s")
done
# A script outside every share travels in the run folder.
shared=no
for p in "${share_paths[@]}" "$out"; do
  case "$script" in "$p"/*) shared=yes ;; esac
done
if [ "$shared" = no ]; then
  cp -p "$script" "$out/"
  script="$out/$(basename "$script")"
fi
for p in "${share_paths[@]}" "$out" "$script"; do plain_path "$p"; done

virtfs=(-virtfs "local,path=/usr,mount_tag=usr,security_model=none,readonly=on,multidevs=remap")
mounts=""
i=0
for p in "${share_paths[@]}"; do
  virtfs+=(-virtfs "local,path=$p,mount_tag=ro$i,security_model=none,readonly=on,multidevs=remap")
  mounts+="ro$i:$p,"
  i=$((i + 1))
done
virtfs+=(-virtfs "local,path=$out,mount_tag=run,security_model=none,multidevs=remap")
printf '%q ' "$@" >"$out/args"

qemu_pid=""
tail_pid=""
# shellcheck disable=SC2317 # run by the traps
stop_guest() {
  if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi
}
trap 'stop_guest; exit 130' INT TERM
trap stop_guest EXIT

: >"$out/output"
qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m 1024 \
  -display none -monitor none -serial "file:$out/console.log" -no-reboot -nic none \
  -kernel "$cache/kernel-$version/vmlinux" -initrd "$initramfs" \
  -append "console=ttyS0 quiet panic=-1 usbvm.run=$out usbvm.script=$script usbvm.udcs=$udcs usbvm.shares=${mounts%,} usbvm.source=$source_dir" \
  "${virtfs[@]}" </dev/null >"$out/qemu.log" 2>&1 &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$out/output" &
tail_pid=$!

# Waits for the guest: its "up" file within the boot bound, its status
# within the script's bound.
reason=""
now() { date +%s.%N; }
elapsed() { echo "$(now) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
booted=""
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ -z "$booted" ] && [ -f "$out/up" ]; then booted="$(now)"; fi
  if [ -z "$booted" ] && awk -v e="$(elapsed "$prepared")" -v b="$boot_timeout" 'BEGIN { exit !(e > b) }'; then
    reason="the guest did not come up within $boot_timeout s"
    break
  fi
  if [ -n "$booted" ] && [ ! -f "$out/status" ] &&
    awk -v e="$(elapsed "$booted")" -v t="$timeout" 'BEGIN { exit !(e > t) }'; then
    reason="the script did not end within $timeout s"
    break
  fi
  sleep 0.1
done
if [ -n "$reason" ]; then
  kill "$qemu_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$qemu_pid" 2>/dev/null || true
fi
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
wait "$tail_pid" 2>/dev/null || true
tail_pid=""

report_failure() {
  local why
  why="$(tr -d '\r' <"$out/console.log" 2>/dev/null | grep -m 1 -e 'Kernel panic' -e 'usb-vm init:' |
    sed 's/^\[[ 0-9.]*\] //' || true)"
  echo "usb-vm: $1${why:+: $why}" >&2
  if [ -s "$out/qemu.log" ]; then sed 's/^/usb-vm: qemu: /' "$out/qemu.log" >&2; fi
  if [ -s "$out/console.log" ]; then
    echo "usb-vm: the guest's console, last lines ($out/console.log):" >&2
    tail -n 25 "$out/console.log" | tr -d '\r' | sed 's/^/usb-vm:   /' >&2
  else
    echo "usb-vm: the guest's console is empty" >&2
  fi
  exit "$guest_failed"
}
if [ -n "$reason" ]; then report_failure "$reason; killed"; fi
if [ ! -f "$out/up" ]; then
  report_failure "the guest stopped before it came up (QEMU exit status $qemu_status)"
fi
if [ ! -s "$out/status" ]; then
  report_failure "the guest stopped before the script ended (QEMU exit status $qemu_status)"
fi
status="$(cat "$out/status")"
# Boot and script times are the guest's own uptimes; prepare and the whole
# run (QEMU's start to its end) are the host's.
{
  printf 'usb-vm: prepare %s s, boot %s s, script %s s, whole run %s s (%s)\n' \
    "$(echo "$prepared $started" | awk '{ printf "%.1f", $1 - $2 }')" \
    "$(awk '/^up /{ printf "%.1f", $2 }' "$out/times")" \
    "$(awk '/^script /{ s = $2 } /^end /{ e = $2 } END { printf "%.1f", e - s }' "$out/times")" \
    "$(elapsed "$prepared")" "$out"
} >&2
exit "$status"
