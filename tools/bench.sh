#!/usr/bin/env bash
# Builds the benchmarks (build/bench on the host, build/h6-windows for Windows),
# runs them all in one go and prints their figures and the ratios between
# figures of this same run:
#   - Checksum32 against zlib's crc32 over 528 KiB blocks (host);
#   - the engine through SendPartition against a phone in memory (Wine), also
#     paced as a link is, for the time the link waits for the host per block;
#   - the serial link's raw throughput and a whole installation through it
#     against the virtual phone (Wine), raw measured before and after;
#   - the installer's peak memory and allocations during the transfer;
#   - natively (host), on the same kind of pseudo-terminal through
#     TermiosSerialTransport: the raw rate, the stop-and-wait ceiling (a whole
#     528 KiB block, a 4-byte question and its answer) against the pty sink,
#     and whole installations against the virtual phone, by the engine in
#     process (each block's time taken apart, a ceiling block to the sink after
#     each of its blocks) and by orlix-flash --json, each between two link
#     runs; the data phase against the ceiling and raw;
#   - orlix-flash natively from one package as raw files, as a zip of deflated
#     entries and as sparse images, in turns (tools/bench-formats.sh);
#   - orlix-flash with 1, 2, 4 and 8 phones at once: the aggregate rate against
#     N times one phone's, and the memory each phone adds; then with 1, 8, 16
#     and 32 phones paced as behind a USB serial link (ORLIX_BENCH_PACE seconds
#     before each block, default 0.02).
# Usage: tools/bench.sh [MEGABYTES_FOR_THE_RAW_RUNS]   (default 200)
#        ORLIX_BENCH_RUNS=N: Wine raw runs and installations taking turns (default 3)
#        ORLIX_BENCH_NATIVE_RUNS=N: native installations, between link runs
#        (default 7)
#        ORLIX_BENCH_FORMAT_RUNS=N: turns of the three package forms (default 5)
#        ORLIX_BENCH_PHONE_ROUNDS=N: rounds of the several-phone runs (default 3)
# The full logs stay in build/h6-windows/tests/bench/work/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
megabytes="${1:-200}"
runs="${ORLIX_BENCH_RUNS:-3}"
native_runs="${ORLIX_BENCH_NATIVE_RUNS:-7}"
jobs=$(nproc)
host=build/bench
win=build/h6-windows

tools/setup.sh
cmake --preset bench >/dev/null
cmake --build "$host" -j "$jobs" --target checksum_bench bench-pty-sink virtual-phone \
  native_link_bench native_install_bench several_phones_bench orlix-flash >/dev/null
cmake --preset windows -B "$win" -DCMAKE_BUILD_TYPE=Release -DORLIX_BENCH=ON \
  -DORLIX_NATIVE_TOOLS_DIR="$root/$host/tools" >/dev/null
cmake --build "$win" -j "$jobs" --target engine_bench serial_bench rapitool_standin >/dev/null

work="$root/$win/tests/bench/work"
package="$work/package"
mkdir -p "$package"
# About 211 MB in four partitions of every kind of block plan; the last one
# ends in a full block, so that its last block caption ends the data.
declare -A sizes=([boot.img]=8389608 [system.img]=100663296 [cache.img]=33554432
                  [userdata.img]=69206016)
for f in "${!sizes[@]}"; do
  if [ "$(stat -c %s "$package/$f" 2>/dev/null || echo 0)" != "${sizes[$f]}" ]; then
    head -c "${sizes[$f]}" /dev/urandom > "$package/$f"
  fi
done
cat > "$package/flash.cfg" <<'CFG'
; benchmark package
misc     raw        1m          ; no data
boot     raw|boot   filesize    boot.img
system   ya|ro      filesize    system.img
cache    raw|nospr  filesize    cache.img
userdata raw        filesize    userdata.img
CFG
cat "$package"/*.img > /dev/null  # into the page cache

tests/wine/fixture.sh "$root/$win" start
trap 'tests/wine/fixture.sh "$root/$win" stop' EXIT
wine_run() { "$win/wine-run" "$@"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Output goes to files, never into a pipe: a command that starts the
# wineserver would hold the pipe open.
"$host/tests/bench/checksum_bench" > "$work/checksum.log" 2>/dev/null
# Paced at 8 ms a block write, about the streaming of a block on the Wine serial link.
wine_run "$win/tests/bench/engine_bench.exe" "$(winpath "$package")" 5 8 > "$work/engine.log" 2>&1
# Raw runs and installations take turns, so that a change of load on the
# machine touches both; the ratio is that of their medians.
raw_run() {
  wine_run "$win/tests/bench/serial_bench.exe" raw "$root/$host/tests/bench/bench-pty-sink" \
    "$work" "$megabytes" > "$work/raw-$1.log" 2>&1
}
install_run() {
  wine_run "$win/tests/bench/serial_bench.exe" install \
    "$root/$host/tools/virtual-phone/virtual-phone" "$package" "$work" > "$work/install-$1.log" 2>&1
}
for i in $(seq "$runs"); do
  raw_run "$i"
  install_run "$i"
done
# The same turns natively: a link run against the sink before and after each
# pair of installations (the engine in process, then orlix-flash, each against
# a virtual phone), so that every installation has a ceiling on either side.
native_link() {
  "$host/tests/bench/native_link_bench" "$root/$host/tests/bench/bench-pty-sink" "$work" \
    "$megabytes" > "$work/native-link-$1.log" 2>&1
}
native_link 1
for i in $(seq "$native_runs"); do
  "$host/tests/bench/native_install_bench" engine "$root/$host/tools/virtual-phone/virtual-phone" \
    "$root/$host/tests/bench/bench-pty-sink" "$package" "$work" > "$work/native-engine-$i.log" 2>&1
  "$host/tests/bench/native_install_bench" flash "$root/$host/cli/orlix-flash" \
    "$root/$host/tools/virtual-phone/virtual-phone" "$package" "$work" \
    > "$work/native-flash-$i.log" 2>&1
  native_link $((i + 1))
done

echo "== checksum (host)"; grep -v '^figure ' "$work/checksum.log"
echo "== engine, in-memory phone (Wine)"; grep -v '^figure ' "$work/engine.log"
echo "== serial raw, run 1 of $runs (Wine)"; grep -v -e '^figure ' -e '^sink:' "$work/raw-1.log"
echo "== installation, run 1 of $runs (Wine)"
sed -n '/^installation of/,$p' "$work/install-1.log" | grep -v '^figure '
echo "== native link, run 1 of $native_runs (host)"; grep -v '^figure ' "$work/native-link-1.log"
echo "== native installation by the engine, run 1 of $native_runs (host)"
grep -v '^figure ' "$work/native-engine-1.log"
echo "== native installation by orlix-flash, run 1 of $native_runs (host)"
grep -v '^figure ' "$work/native-flash-1.log"
echo

figure() { awk -v n="$2" '$1 == "figure" && $2 == n { print $3 }' "$work/$1.log"; }
median_of() {  # median of one figure over the runs of a kind [of COUNT runs]
  for i in $(seq "${3:-$runs}"); do figure "$1-$i" "$2"; done | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
each_of() { for i in $(seq "${3:-$runs}"); do figure "$1-$i" "$2"; done | tr '\n' ' '; }
checksum_median() { awk -v n="$1" '$1 == n { print $2 * 1e6 }' "$work/checksum.log"; }

echo "raw MB/s per run:          $(each_of raw raw_bytes_per_second | awk '{ for (i = 1; i <= NF; ++i) printf "%.1f ", $i / 1e6 }')"
echo "install data MB/s per run: $(for i in $(seq "$runs"); do
  awk '$2 == "install_data_bytes" { b = $3 } $2 == "install_data_seconds" { s = $3 }
       END { printf "%.1f ", b / s / 1e6 }' "$work/install-$i.log"; done)"
echo

awk -v zlib="$(checksum_median ZlibCrc32)" -v fast="$(checksum_median Checksum32Fast)" \
    -v bytewise="$(checksum_median Checksum32ByteAtATime)" \
    -v engine="$(figure engine engine_bytes_per_second)" \
    -v engine_bare="$(figure engine engine_bytes_per_second_no_page)" \
    -v engine_checksum="$(figure engine checksum_bytes_per_second)" \
    -v caption="$(figure engine caption_seconds)" \
    -v host_wait="$(figure engine engine_host_wait_seconds)" \
    -v paced_block="$(figure engine engine_paced_block_seconds)" \
    -v engine_per_block="$(figure engine engine_allocations_per_block)" \
    -v raw="$(median_of raw raw_bytes_per_second)" \
    -v rawr="$(median_of raw raw_reader_bytes_per_second)" \
    -v saw="$(median_of raw stop_and_wait_bytes_per_second)" \
    -v rtt="$(median_of raw round_trip_seconds)" \
    -v data="$(figure install-1 install_data_bytes)" \
    -v data_s="$(median_of install install_data_seconds)" \
    -v whole_s="$(median_of install install_whole_seconds)" \
    -v block_s="$(median_of install install_block_seconds_median)" \
    -v held="$(median_of install install_allocated_peak)" \
    -v committed="$(median_of install install_committed_growth)" \
    -v working="$(median_of install install_working_set_growth)" \
    -v per_block="$(median_of install install_allocations_per_block)" \
    -v runs="$runs" 'BEGIN {
  block = 540672
  install = data / data_s
  whole = data / whole_s
  printf "%-50s %16s  %s\n", "figure", "value", "ratio"
  printf "%-50s %11.0f MB/s  1.00\n", "zlib crc32, 528 KiB blocks (host)", zlib / 1e6
  printf "%-50s %11.0f MB/s  %.2f x zlib (goal >= 0.90)\n", "Checksum32 (host)", fast / 1e6, fast / zlib
  printf "%-50s %11.0f MB/s  %.2f x zlib\n", "Checksum32Bytewise (host)", bytewise / 1e6, bytewise / zlib
  printf "%-50s %11.0f MB/s\n", "Checksum32, 32-bit build (Wine)", engine_checksum / 1e6
  printf "%-50s %11.0f MB/s  %.2f x 1 GB/s (goal >= 1.00)\n", "engine via SendPartition, in-memory phone", engine / 1e6, engine / 1e9
  printf "%-50s %11.0f MB/s  %.2f x 1 GB/s\n", "  the same without a page window", engine_bare / 1e6, engine_bare / 1e9
  printf "%-50s %11.2f MB/s  1.00   (median of %d runs)\n", "serial raw, awaited 8 KiB writes", raw / 1e6, runs
  printf "%-50s %11.2f MB/s  %.2f x raw\n", "  the same, the reader thread reading", rawr / 1e6, rawr / raw
  printf "%-50s %11.2f MB/s  %.2f x raw\n", "  stop-and-wait: block, then a 4-byte answer", saw / 1e6, saw / raw
  printf "%-50s %11.2f MB/s  %.2f x raw (goal >= 0.90)\n", "installation, data phase (virtual phone)", install / 1e6, install / raw
  printf "%-50s %11.2f MB/s  %.2f x raw\n", "installation, worker start to finish", whole / 1e6, whole / raw
  printf "%-50s %11.0f KiB   (two 1 MiB block buffers + 512 KiB ring = 2560)\n", "installer: own allocations at peak, over start", held / 1024
  printf "%-50s %11.0f KiB   (working set %.0f KiB)\n", "installer: committed memory at peak, over start", committed / 1024, working / 1024
  printf "%-50s %11.3f       (engine bench %.3f)\n", "allocations per block", per_block, engine_per_block
  print ""
  printf "where a 528 KiB block goes in the installation (ms, medians):\n"
  printf "  %-48s %6.2f\n", "streaming at the raw rate", block / raw * 1e3
  printf "  %-48s %6.2f\n", "stop-and-wait over raw (reader, 4-byte answer)", (block / saw - block / raw) * 1e3
  printf "  %-48s %6.2f   (byte-at-a-time, host)\n", "the phone checking the block", block / bytewise * 1e3
  printf "  %-48s %6.2f   (its caption posted %.2f)\n", "the engine per block, in-memory phone", block / engine * 1e3, caption * 1e3
  printf "  %-48s %6.3f   %.1f %% of its paced block (goal <= 3 %%)\n", "the link waits for the host (paced engine)", host_wait * 1e3, host_wait / paced_block * 100
  rest = block_s - block / saw - block / bytewise - host_wait
  printf "  %-48s %6.2f\n", "not accounted for", rest * 1e3
  printf "  %-48s %6.2f   (answer round trip %.2f)\n", "measured time per block", block_s * 1e3, rtt * 1e3
}'

# Natively: medians over the native runs; a data rate is bytes over seconds of
# the same run, and each installation's ratios are taken against the mean of
# the link runs on either side of it.
per_run() {  # one figure of each run of a kind [of COUNT runs], one a line
  for i in $(seq "${3:-$native_runs}"); do figure "$1-$i" "$2"; done
}
rate_of() {  # the data rate of each run of a kind: KIND BYTES_FIGURE SECONDS_FIGURE
  for i in $(seq "$native_runs"); do
    awk -v b="$2" -v s="$3" '$2 == b { n = $3 } $2 == s { t = $3 } END { print n / t }' \
      "$work/$1-$i.log"
  done
}
around() {  # the mean of each pair of neighbours: the link runs around each installation
  awk 'NR > 1 { print (last + $1) / 2 } { last = $1 }'
}
median_values() { sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f to %.1f", v[1] / 1e6, v[NR] / 1e6 }'; }
ratios() { paste <(echo "$1") <(echo "$2") | awk '{ print $1 / $2 }'; }
each_line() { awk -v scale="$1" '{ printf "%.2f ", $1 / scale }'; }
link_runs=$((native_runs + 1))
native_median() { per_run "native-$1" "$2" "${3:-$native_runs}" | median_values; }
raws=$(per_run native-link native_raw_bytes_per_second "$link_runs")
ceilings=$(per_run native-link native_ceiling_bytes_per_second "$link_runs")
engine_rates=$(rate_of native-engine native_install_data_bytes native_install_data_seconds)
flash_rates=$(rate_of native-flash native_flash_data_bytes native_flash_data_seconds)
paired=$(per_run native-engine native_paired_ceiling_bytes_per_second)
engine_ceiling=$(ratios "$engine_rates" "$(echo "$ceilings" | around)")
engine_paired=$(ratios "$engine_rates" "$paired")
flash_ceiling=$(ratios "$flash_rates" "$(echo "$ceilings" | around)")
engine_raw=$(ratios "$engine_rates" "$(echo "$raws" | around)")
flash_raw=$(ratios "$flash_rates" "$(echo "$raws" | around)")
echo
echo "native raw MB/s per link run:           $(echo "$raws" | each_line 1e6)"
echo "native ceiling MB/s per link run:       $(echo "$ceilings" | each_line 1e6)"
echo "native data phase MB/s per run, engine: $(echo "$engine_rates" | each_line 1e6)"
echo "native data phase MB/s per run, flash:  $(echo "$flash_rates" | each_line 1e6)"
echo "ceiling MB/s taking turns with engine:  $(echo "$paired" | each_line 1e6)"
echo "data phase / ceiling around it, engine: $(echo "$engine_ceiling" | each_line 1)"
echo "data phase / ceiling taking turns, engine: $(echo "$engine_paired" | each_line 1)"
echo "data phase / ceiling around it, flash:  $(echo "$flash_ceiling" | each_line 1)"
echo

awk -v raw="$(echo "$raws" | median_values)" -v raw_spread="$(echo "$raws" | spread)" \
    -v ceiling="$(echo "$ceilings" | median_values)" \
    -v ceiling_spread="$(echo "$ceilings" | spread)" \
    -v reader_saw="$(native_median link native_reader_stop_and_wait_bytes_per_second "$link_runs")" \
    -v rtt="$(native_median link native_round_trip_seconds "$link_runs")" \
    -v reader_rtt="$(native_median link native_reader_round_trip_seconds "$link_runs")" \
    -v c_block="$(native_median link native_ceiling_block_seconds "$link_runs")" \
    -v c_stream="$(native_median link native_ceiling_streaming_seconds "$link_runs")" \
    -v c_answer="$(native_median link native_ceiling_answer_seconds "$link_runs")" \
    -v engine="$(echo "$engine_rates" | median_values)" \
    -v engine_spread="$(echo "$engine_rates" | spread)" \
    -v flash="$(echo "$flash_rates" | median_values)" \
    -v flash_spread="$(echo "$flash_rates" | spread)" \
    -v engine_ceiling="$(echo "$engine_ceiling" | median_values)" \
    -v paired="$(echo "$paired" | median_values)" -v paired_spread="$(echo "$paired" | spread)" \
    -v engine_paired="$(echo "$engine_paired" | median_values)" \
    -v p_block="$(native_median engine native_paired_ceiling_block_seconds)" \
    -v flash_ceiling="$(echo "$flash_ceiling" | median_values)" \
    -v engine_raw="$(echo "$engine_raw" | median_values)" \
    -v flash_raw="$(echo "$flash_raw" | median_values)" \
    -v whole_s="$(native_median engine native_install_whole_seconds)" \
    -v data="$(figure native-engine-1 native_install_data_bytes)" \
    -v i_read="$(native_median engine native_install_file_read_seconds)" \
    -v i_host="$(native_median engine native_install_host_wait_seconds)" \
    -v i_stream="$(native_median engine native_install_streaming_seconds)" \
    -v i_answer="$(native_median engine native_install_answer_seconds)" \
    -v i_wake="$(native_median engine native_install_wake_seconds)" \
    -v i_block="$(native_median engine native_install_block_seconds)" \
    -v f_block="$(native_median flash native_flash_block_seconds_median)" \
    -v e_checksum="$(native_median engine native_engine_checksum_seconds)" \
    -v p_checksum="$(native_median engine native_phone_checksum_seconds)" \
    -v runs="$native_runs" 'BEGIN {
  printf "%-50s %16s  %s\n", "native figure (host, pseudo-terminal)", "value", "ratio (median of the runs)"
  printf "%-50s %11.1f MB/s  1.00   (%s over %d runs)\n", "native raw, awaited 8 KiB writes", raw / 1e6, raw_spread, runs + 1
  printf "%-50s %11.1f MB/s  %.2f x raw   (%s)\n", "native ceiling: block, question, answer", ceiling / 1e6, ceiling / raw, ceiling_spread
  printf "%-50s %11.1f MB/s  %.2f x ceiling\n", "  the same, answer through the engine reader", reader_saw / 1e6, reader_saw / ceiling
  printf "%-50s %11.1f MB/s  %.2f x ceiling   (%s)\n", "  the same, taking turns with the engine", paired / 1e6, paired / ceiling, paired_spread
  printf "%-50s %11.1f MB/s  %.2f x ceiling (goal >= 0.97), %.2f x raw   (%s)\n", "native installation, data phase (engine)", engine / 1e6, engine_ceiling, engine_raw, engine_spread
  printf "%-50s %16s  %.2f x the ceiling taking turns with it (steadier, but that ceiling\n", "", "", engine_paired
  printf "%-50s %16s  waits on an idle sink at every block: lower than the ceiling)\n", "", ""
  printf "%-50s %11.1f MB/s  %.2f x ceiling (goal >= 0.97), %.2f x raw   (%s)\n", "native installation, data phase (orlix-flash)", flash / 1e6, flash_ceiling, flash_raw, flash_spread
  printf "%-50s %11.1f MB/s\n", "native installation, whole (engine)", data / whole_s / 1e6
  print ""
  printf "where a 528 KiB block goes natively (ms, medians):         ceiling  installation\n"
  printf "  %-54s %7s %8.3f   %.1f %% of the block (goal <= 3 %%)\n", "the link waits for the host: verdict to BLK!", "-", i_host * 1e3, i_host / i_block * 100
  printf "  %-54s %7s %8.3f   (Checksum32 alone %.3f)\n", "  meanwhile: the next block read from the file", "-", i_read * 1e3, e_checksum * 1e3
  printf "  %-54s %7.3f %8.3f   (the phone checks it as it comes: %.3f)\n", "streaming the block to the far end", c_stream * 1e3, i_stream * 1e3, p_checksum * 1e3
  printf "  %-54s %7.3f %8.3f   (round trip, 4-byte read %.3f, reader %.3f)\n", "last byte written to the answer read", c_answer * 1e3, i_answer * 1e3, rtt * 1e3, reader_rtt * 1e3
  printf "  %-54s %7s %8.3f\n", "the reader to the engine holding the verdict", "-", i_wake * 1e3
  printf "  %-54s %7.3f %8.3f   (orlix-flash %.3f; ceiling taking turns %.3f)\n", "per block", c_block * 1e3, i_block * 1e3, f_block * 1e3, p_block * 1e3
}'

# Zip and sparse packages against the same package as raw files.
echo
tools/bench-formats.sh "$host" "$work" "${ORLIX_BENCH_FORMAT_RUNS:-5}"

# Several phones at once: N = 1, 2, 4, 8, each on its own pseudo-terminal,
# the same package onto every one.
echo
"$host/tests/bench/several_phones_bench" "$root/$host/cli/orlix-flash" \
  "$root/$host/tools/virtual-phone/virtual-phone" "$package" "$work/phones" \
  "${ORLIX_BENCH_PHONE_ROUNDS:-3}" > "$work/several-phones.log" 2>&1 ||
  { cat "$work/several-phones.log"; exit 1; }
grep -v '^figure ' "$work/several-phones.log"
echo "(goal: ratio >= 0.90 up to N = 4)"
# The same with phones paced as behind a USB serial link (a block of 528 KiB
# taken 20 ms after it came: about 20 MB/s each), N = 1, 8, 16, 32.
echo
"$host/tests/bench/several_phones_bench" "$root/$host/cli/orlix-flash" \
  "$root/$host/tools/virtual-phone/virtual-phone" "$package" "$work/paced-phones" \
  "${ORLIX_BENCH_PHONE_ROUNDS:-3}" "${ORLIX_BENCH_PACE:-0.02}" > "$work/paced-phones.log" 2>&1 ||
  { cat "$work/paced-phones.log"; exit 1; }
grep -v '^figure ' "$work/paced-phones.log"
echo "(goal: ratio >= 0.90 up to N = 32)"
# What the machine's pseudo-terminals allow: N stop-and-wait ceiling links at
# once against the pty sink, the same N as the phones.
for n in 1 2 4 8; do
  for i in $(seq "$n"); do
    mkdir -p "$work/links-$n-$i"
    "$host/tests/bench/native_link_bench" "$root/$host/tests/bench/bench-pty-sink" \
      "$work/links-$n-$i" 100 > "$work/links-$n-$i.log" 2>&1 &
  done
  wait
done
awk 'FNR == 1 { n = FILENAME; sub(/.*links-/, "", n); sub(/-.*/, "", n) }
     $1 == "figure" && $2 == "native_ceiling_bytes_per_second" { sum[n] += $3 }
     END { printf "pseudo-terminal ceiling links at once:\n  N  aggregate MB/s  ratio to N x one link\n"
           for (n = 1; n <= 8; n *= 2) printf "%3d %15.1f %10.2f\n", n, sum[n] / 1e6, sum[n] / (n * sum[1]) }' \
  "$work"/links-*-*.log
