#!/usr/bin/env bash
# orlix-check --rehearse on the build's sample package, as a folder and as a
# zip of it: one verdict, the layout as the phone saw it, every partition as
# the package means it, the time at the rate asked for; a rehearsal whose
# installer cannot run fails with its words.
# Usage: rehearse.sh ORLIX_CHECK ORLIX_FLASH VIRTUAL_PHONE SAMPLE_PACKAGE
set -euo pipefail
check=$1
export ORLIX_FLASH=$2 ORLIX_VIRTUAL_PHONE=$3
sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cp -r "$sample" "$work/package"
python3 - "$work/package" "$work/package.zip" <<'PY'
import os, sys, zipfile
folder, archive = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(folder)):
        z.write(os.path.join(folder, name), "kestrel-package/" + name)
PY
for package in "$work/package" "$work/package.zip"; do
  "$check" --rehearse --rate 2 "$package" > "$work/out" 2>&1 || { cat "$work/out"; fail "$package: exit $?"; }
  head -1 "$work/out" | grep -qx "rehearsal: the phone received every partition as the package means it" ||
    { cat "$work/out"; fail "$package: no verdict"; }
  for line in "layout as the phone saw it (accepted):" \
    " 3  system           ya    ro                       1048576      1048576" \
    "  system: 1048576 bytes, as the package means them" \
    "  cache: 262144 bytes, as the package means them" \
    "a real link at 2.0 MB/s would take about 0.8 s for its 1520720 data bytes in 6 blocks"; do
    grep -qxF -- "$line" "$work/out" || { cat "$work/out"; fail "$package: no line '$line'"; }
  done
  [ ! -e "$work/package/orlix-flasher.log" ] || fail "the rehearsal wrote into the package"
done

ORLIX_FLASH=$work/no-such-program "$check" --rehearse "$work/package" > "$work/out" 2>&1 &&
  fail "a rehearsal without its installer passed"
head -1 "$work/out" | grep -q "^rehearsal failed: $work/no-such-program does not start" ||
  { cat "$work/out"; fail "no words for the missing installer"; }
echo "rehearsals as expected"
