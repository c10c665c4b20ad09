#!/usr/bin/env bash
# The release build installed as a package installs it (prefix /usr, into a
# scratch DESTDIR): exactly the programs, their manual pages, flash.cfg's and
# the two documents; each program names the build's version; orlix-flash's
# page tells how to install the udev rule; the installed orlix-flash
# flashes the installed virtual phone byte for byte; and the installed
# orlix-check rehearses the installed sample package.
# Usage: install.sh RELEASE_BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

work=$(mktemp -d)
phone_pid=
cleanup() {
  if [ -n "$phone_pid" ]; then kill "$phone_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr > "$work/install.log"
# What the package installs, the same for cmake --install and the .deb.
expected=$(cat "$(dirname "$0")/installed-files.txt")
installed=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
diff -u <(echo "$expected") <(echo "$installed") || fail "the installed files differ (- expected, + installed)"

bin=$root/usr/bin
for program in orlix-flash orlix-check virtual-phone; do
  answer=$("$bin/$program" --version) || fail "$program --version ended with status $?"
  [ "$answer" = "$program $version" ] || fail "$program --version printed '$answer'"
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  # help2man puts the --version answer into the page's title line.
  grep -q "^\.TH .* \"$program $version\" " <<< "$page" || fail "$program.1 has no title line for $program $version"
  # Each option of the help is one paragraph of the page: help2man breaks a
  # description whose lines it cannot follow into loose .IP pieces.
  loose=$(awk '/^\.SH/ { keep = ($2 == "DESCRIPTION" || $2 == "OPTIONS") } keep' <<< "$page" | grep -cx '\.IP' || true)
  [ "$loose" -eq 0 ] || fail "$program.1: an option's description breaks into $loose loose pieces (align its lines in --help)"
done

# flash.cfg's own page, which both programs' pages refer to, reads without a
# warning from the formatter.
format_page=$(zcat "$root/usr/share/man/man5/flash.cfg.5.gz")
grep -q '^\.TH FLASH\.CFG 5 ' <<< "$format_page" || fail "flash.cfg.5 has no title line"
for program in orlix-flash orlix-check; do
  zcat "$root/usr/share/man/man1/$program.1.gz" | grep -qF '.BR flash.cfg (5)' ||
    fail "$program.1 does not refer to flash.cfg(5)"
done
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man5/flash.cfg.5.gz" 2>&1 > /dev/null)
[ -z "$warnings" ] || fail "flash.cfg.5: $warnings"

# orlix-flash's page tells where the rule goes, the file its comments name.
rule=$("$bin/orlix-flash" --udev-rule --usb-id 1234:abcd) || fail "orlix-flash --udev-rule ended with status $?"
rule_file=$(grep -o -m 1 '/etc/udev/rules\.d/[^ ]*\.rules' <<< "$rule") ||
  fail "the udev rule names no file in /etc/udev/rules.d: $rule"
flash_page=$(zcat "$root/usr/share/man/man1/orlix-flash.1.gz")
for roff in '\-\-udev\-rule' "${rule_file//-/\\-}" '73\-seat\-late.rules' \
  'udevadm control \-\-reload' 'udevadm trigger' 'dialout' \
  '.SH "EXIT STATUS"' '.SH SIGNALS' '.SH EXAMPLES'; do
  grep -qF -- "$roff" <<< "$flash_page" || fail "orlix-flash.1 lacks: $roff"
done

# A package of one partition whose image fills less than one block.
package=$work/package
mkdir "$package"
printf 'boot raw 1m boot.img\n' > "$package/flash.cfg"
head -c 600000 /dev/urandom > "$package/boot.img"
port=$work/kestrel-port
"$bin/virtual-phone" --link "$port" --out "$work/flashed" --ready-file "$work/ready" \
  --connect-timeout 60 --timeout 120 > "$work/phone.log" 2>&1 < /dev/null &
phone_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  kill -0 "$phone_pid" 2> /dev/null || break
  sleep 0.1
done
[ -s "$work/ready" ] || fail "the virtual phone did not get ready: $(cat "$work/phone.log")"

status=0
"$bin/orlix-flash" --yes --port "$port" --wait 30 --log "$work/flash.log" "$package" \
  > "$work/flash.out" 2>&1 < /dev/null || status=$?
[ "$status" -eq 0 ] || fail "orlix-flash ended with status $status: $(cat "$work/flash.out")"
status=0
wait "$phone_pid" || status=$?
phone_pid=
[ "$status" -eq 0 ] || fail "the virtual phone ended with status $status: $(cat "$work/phone.log")"
cmp "$package/boot.img" "$work/flashed/boot.img" || fail "the flashed boot.img differs from the package's"

# The installed programs rehearse the installed sample package, each finding
# the others beside it.
examples=$root/usr/share/doc/orlix-flash/examples
cp -r "$examples/kestrel-package" "$work/sample"
"$bin/orlix-check" --rehearse "$work/sample" > "$work/rehearsal.out" 2>&1 ||
  fail "the rehearsal of the sample package failed: $(cat "$work/rehearsal.out")"
head -1 "$work/rehearsal.out" |
  grep -qx "rehearsal: the phone received every partition as the package means it" ||
  fail "the rehearsal of the sample package says: $(cat "$work/rehearsal.out")"
echo "installed: $(echo "$installed" | tr '\n' ' ')"
