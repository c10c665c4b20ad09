#!/usr/bin/env bash
# Builds the layout fuzzer (fuzz preset) and runs it for SECONDS, default 600,
# from the committed seeds; any further arguments go to libFuzzer (e.g.
# -fork=8). New inputs collect in BUILD/corpus, crash inputs in BUILD/artifacts.
# Exits non-zero on a crash, a leak or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ $# -gt 0 ] && shift
build="${ORLIX_FUZZ_BUILD:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target layout_fuzzer
mkdir -p "$build/corpus" "$build/artifacts"
exec "$build/tests/fuzz/layout_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -dict=tests/fuzz/layout.dict -artifact_prefix="$build/artifacts/" "$@" \
  "$build/corpus" tests/fuzz/corpus
