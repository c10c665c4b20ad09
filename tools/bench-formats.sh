#!/usr/bin/env bash
# The data phase of orlix-flash natively from one package in three forms, in
# turns: its images as raw files in a folder, as a zip of deflated entries
# (flash.cfg in its top folder) and as Android sparse images made by
# img2simg; the zip's and the sparse images' rates against the raw files' of
# the same turns. The images are partly random, partly zeros and partly
# repetitive, so that inflating and expanding both have work to do.
# Usage: tools/bench-formats.sh HOST_BUILD WORK_FOLDER [RUNS]   (default 5)
# HOST_BUILD holds an optimised build of orlix-flash, virtual-phone and
# native_install_bench (tools/bench.sh makes it as build/bench).
set -euo pipefail
host="$(cd "$1" && pwd)"
work="$2"
runs="${3:-5}"
formats="$work/formats"
mkdir -p "$formats"

# Made once; the zip and the sparse images from the same raw files.
if [ ! -f "$formats/made" ]; then
  rm -rf "$formats/raw" "$formats/sparse" "$formats/package.zip"
  mkdir -p "$formats/raw" "$formats/sparse"
  python3 - "$formats" <<'PY'
import os, sys, zipfile
formats = sys.argv[1]
MIB = 1 << 20
def repetitive(n, seed):
    line = bytes((seed * 31 + i * 7) % 251 for i in range(4093))
    return (line * (n // len(line) + 1))[:n]
images = {
    "boot.img": os.urandom(8 * MIB),
    "system.img": b"".join(
        os.urandom(MIB) if k % 3 == 0 else bytes(MIB) if k % 3 == 1 else repetitive(MIB, k)
        for k in range(64)),
    "userdata.img": os.urandom(4 * MIB) + bytes(28 * MIB),
}
config = ("misc     raw        1m\n"
          "boot     raw|boot   filesize  boot.img\n"
          "system   ya|ro      filesize  system.img\n"
          "userdata raw        filesize  userdata.img\n")
for name, data in images.items():
    with open(os.path.join(formats, "raw", name), "wb") as f:
        f.write(data)
for folder in ("raw", "sparse"):
    with open(os.path.join(formats, folder, "flash.cfg"), "w") as f:
        f.write(config)
with zipfile.ZipFile(os.path.join(formats, "package.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("kestrel/flash.cfg", config)
    for name in images:
        z.write(os.path.join(formats, "raw", name), "kestrel/" + name)
PY
  for image in boot system userdata; do
    img2simg "$formats/raw/$image.img" "$formats/sparse/$image.img"
  done
  touch "$formats/made"
fi
cat "$formats"/raw/*.img "$formats"/sparse/*.img "$formats/package.zip" > /dev/null

package_of() {
  case "$1" in
    raw) echo "$formats/raw" ;;
    zip) echo "$formats/package.zip" ;;
    sparse) echo "$formats/sparse" ;;
  esac
}
for i in $(seq "$runs"); do
  for kind in raw zip sparse; do
    "$host/tests/bench/native_install_bench" flash "$host/cli/orlix-flash" \
      "$host/tools/virtual-phone/virtual-phone" "$(package_of "$kind")" "$work" \
      > "$formats/$kind-$i.log" 2>&1 || { cat "$formats/$kind-$i.log"; exit 1; }
  done
done

rate() {  # the data rate of one run's log
  awk '$1 == "figure" && $2 == "native_flash_data_bytes" { b = $3 }
       $1 == "figure" && $2 == "native_flash_data_seconds" { s = $3 } END { print b / s }' "$1"
}
median() { sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rates() { for i in $(seq "$runs"); do rate "$formats/$1-$i.log"; done; }
ratios() {  # each run's rate over the raw run of its turn
  for i in $(seq "$runs"); do
    echo "$(rate "$formats/$1-$i.log") $(rate "$formats/raw-$i.log")" | awk '{ print $1 / $2 }'
  done
}
stored() { du -b "$@" | awk '{ s += $1 } END { printf "%.1f", s / 1e6 }'; }
echo "package forms: raw files $(stored "$formats"/raw/*.img) MB, zip $(stored "$formats/package.zip") MB," \
  "sparse images $(stored "$formats"/sparse/*.img) MB"
for kind in raw zip sparse; do
  printf '%-44s %s\n' "native data phase MB/s per run, $kind:" \
    "$(rates "$kind" | awk '{ printf "%.1f ", $1 / 1e6 }')"
done
awk -v raw="$(rates raw | median)" -v zip="$(rates zip | median)" \
    -v sparse="$(rates sparse | median)" -v zip_ratio="$(ratios zip | median)" \
    -v sparse_ratio="$(ratios sparse | median)" -v runs="$runs" 'BEGIN {
  printf "%-50s %11.1f MB/s  1.00   (median of %d runs)\n", "orlix-flash data phase, raw files", raw / 1e6, runs
  printf "%-50s %11.1f MB/s  %.2f x raw (goal >= 0.95)\n", "  the same package as a zip, deflated", zip / 1e6, zip_ratio
  printf "%-50s %11.1f MB/s  %.2f x raw (goal >= 0.95)\n", "  the same package as sparse images", sparse / 1e6, sparse_ratio
}'
