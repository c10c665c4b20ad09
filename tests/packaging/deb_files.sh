#!/usr/bin/env bash
# The Debian package holds exactly the programs, their manual pages and the two
# documents, no udev rule; its binaries are stripped and still run; its
# copyright file gives the licence in Debian's machine-readable format; its
# control names the package, the version and the libraries dpkg-shlibdeps
# found.
# Usage: deb_files.sh DEB VERSION COPYRIGHT
set -euo pipefail
deb=$1
version=$2
copyright=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$work/root
dpkg -x "$deb" "$root"
# What the package installs, the same for cmake --install and the .deb.
expected=$(cat "$(dirname "$0")/installed-files.txt")
files=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
diff -u <(echo "$expected") <(echo "$files") || fail "the package's files differ (- expected, + in $deb)"

for program in orlix-flash orlix-check virtual-phone; do
  binary=$root/usr/bin/$program
  sections=$(readelf -S --wide "$binary")
  if grep -qE ' \.(symtab|debug_info) ' <<< "$sections"; then fail "$program is not stripped"; fi
  answer=$("$binary" --version) || fail "$program --version ended with status $?"
  [ "$answer" = "$program $version" ] || fail "$program --version printed '$answer'"
done

# The licence in Debian's machine-readable form, its text where Debian keeps it.
copyright_file=$root/usr/share/doc/orlix-flash/copyright
for line in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  'Files: *' "Copyright: $copyright" 'License: Apache-2.0' \
  ' can be found in "/usr/share/common-licenses/Apache-2.0".'; do
  grep -qxF -- "$line" "$copyright_file" || fail "the copyright file lacks the line: $line"
done

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orlix-flash ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
# The package names alone, without versions and alternatives.
depends=$(field Depends | sed 's/([^)]*)//g; s/|/,/g' | tr ',' '\n' | tr -d ' ')
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<< "$depends" || fail "Depends lacks $library: $(field Depends)"
done
for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
echo "files: $(echo "$files" | tr '\n' ' ')"
echo "Depends: $(field Depends)"
