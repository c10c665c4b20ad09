#!/usr/bin/env bash
# orlix-check --rehearse on the build's sample package, as a folder and as a
# zip of it: one verdict, the layout as the phone saw it, every partition as
# the package means it, the time at the rate asked for; a phone that wrote a
# byte otherwise, too few bytes, saw another layout or refused a block fails
# the rehearsal with the partition and what differs; a rehearsal whose
# installer cannot run fails with its words; one stopped by SIGTERM stops
# orlix-flash as a user's stop would.
# Usage: rehearse.sh ORLIX_CHECK ORLIX_FLASH VIRTUAL_PHONE SAMPLE_PACKAGE
set -euo pipefail
check=$1
export ORLIX_FLASH=$2 ORLIX_VIRTUAL_PHONE=$3
sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The rehearsals' scratch folders, to see that they go.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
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

# Phones that go wrong, each a wrapper around the virtual phone: FAULT makes
# it refuse a block, or changes what it left once it has ended.
cat > "$work/fault.py" <<'PY'
import json, os, sys
fault, out, summary = sys.argv[1:]
if fault == "flip":
    with open(os.path.join(out, "boot.img"), "r+b") as f:
        f.seek(4096)
        byte = f.read(1)[0]
        f.seek(4096)
        f.write(bytes([byte ^ 0xFF]))
elif fault == "short":
    os.truncate(os.path.join(out, "vendor.img"), 30000)
elif fault == "relayout":
    with open(summary) as f:
        report = json.load(f)
    report["layout"]["entries"][4]["flags"] = 0
    with open(summary, "w") as f:
        json.dump(report, f)
PY
cat > "$work/faulty-phone" <<SH
#!/usr/bin/env bash
extra=()
[ "\$FAULT" = refuse ] && extra=(--ebk-status 3:0=2)
[ "\$FAULT" = slow ] && extra=(--cfn-delay 3)
# A stop sent to this wrapper goes on to the phone.
"$ORLIX_VIRTUAL_PHONE" "\${extra[@]}" "\$@" &
child=\$!
trap 'kill -TERM "\$child"' TERM INT
wait "\$child"
status=\$?
while kill -0 "\$child" 2> /dev/null; do
  wait "\$child"
  status=\$?
done
while [ \$# -gt 0 ]; do
  case \$1 in --out) out=\$2 ;; --summary) summary=\$2 ;; esac
  shift
done
python3 "$work/fault.py" "\$FAULT" "\$out" "\$summary"
exit \$status
SH
chmod +x "$work/faulty-phone"
# FAULT | the verdict's line | a line further down
faults=(
  "flip|rehearsal failed: partition boot: differs from byte 4096|  boot: 70000 bytes, differs from byte 4096"
  "short|rehearsal failed: partition vendor: the phone received fewer bytes than the package means|  system: 1048576 bytes, as the package means them"
  "relayout|rehearsal failed: the phone saw partition 4 (cache) otherwise than the package means it| 4  cache            raw   -                         262144       262144"
  "refuse|rehearsal failed: the phone's installation ended refused: block 0 of partition 3 (system): status injected (\"EBK!\" status 2)|Complete on the phone: misc, boot, recovery."
)
kept=()
for row in "${faults[@]}"; do
  IFS='|' read -r fault verdict line <<< "$row"
  status=0
  FAULT=$fault ORLIX_VIRTUAL_PHONE=$work/faulty-phone "$check" --rehearse "$work/package" > "$work/out" 2>&1 ||
    status=$?
  [ "$status" -eq 1 ] || { cat "$work/out"; fail "$fault: exit status $status, expected 1"; }
  head -1 "$work/out" | grep -qxF -- "$verdict" || { cat "$work/out"; fail "$fault: not the verdict '$verdict'"; }
  grep -qxF -- "$line" "$work/out" || { cat "$work/out"; fail "$fault: no line '$line'"; }
  # orlix-flash's account is its text for people.
  grep -q '^orlix-flash.s account:$' "$work/out" || { cat "$work/out"; fail "$fault: no account of orlix-flash"; }
  ! grep -q '^{' "$work/out" || { cat "$work/out"; fail "$fault: JSON in the account"; }
  # The log stays where the account says, beside the scratch folder, which goes.
  log=$(sed -n "s|^Log: \($TMPDIR/orlix-rehearsal-[A-Za-z0-9]*\.log\)$|\1|p" "$work/out")
  [ -n "$log" ] || { cat "$work/out"; fail "$fault: no log beside a scratch folder in TMPDIR"; }
  [ -s "$log" ] || fail "$fault: the account's log $log is not there"
  kept+=("$(basename "$log")")
done

# A stop sent to orlix-check alone reaches orlix-flash once, which stops after
# the block in progress as it would for the user; then the phone is ended.
FAULT=slow ORLIX_VIRTUAL_PHONE=$work/faulty-phone "$check" --rehearse "$work/package" > "$work/out" 2>&1 &
rehearsal=$!
for _ in $(seq 200); do
  grep -qs '^Sending the partition layout' "$TMPDIR"/orlix-rehearsal-*/flash.log && break
  sleep 0.05
done
kill -TERM "$rehearsal"
status=0
wait "$rehearsal" || status=$?
[ "$status" -eq 130 ] || { cat "$work/out"; fail "a stopped rehearsal: exit status $status, expected 130"; }
head -1 "$work/out" | grep -qx 'rehearsal failed: stopped by SIGTERM' || { cat "$work/out"; fail "no words for the stop"; }
grep -qxF 'Stopped by a request to terminate (SIGTERM) after the block in progress.' "$work/out" ||
  { cat "$work/out"; fail "orlix-flash was not stopped after the block in progress"; }

ORLIX_FLASH=$work/no-such-program "$check" --rehearse "$work/package" > "$work/out" 2>&1 &&
  fail "a rehearsal without its installer passed"
head -1 "$work/out" | grep -q "^rehearsal failed: $work/no-such-program does not start" ||
  { cat "$work/out"; fail "no words for the missing installer"; }
# Every rehearsal, failed ones too, takes its scratch folder away; only the
# failed ones leave their log.
left=$(ls -A "$TMPDIR" | sort)
[ "$left" = "$(printf '%s\n' "${kept[@]}" | sort)" ] || fail "rehearsals left in TMPDIR: $left"
echo "rehearsals as expected"
