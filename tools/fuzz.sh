#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset) and runs each for SECONDS, default 600,
# from its committed seeds: TARGET is layout (flash.cfg), phone (the phone's
# bytes through the whole installation) or all, the default, which runs them
# side by side. Any further arguments go to libFuzzer (e.g. -fork=8). New
# inputs collect in BUILD/corpus (layout) and BUILD/phone-corpus, crash inputs
# in BUILD/artifacts, named for their target.
#   tools/fuzz.sh [SECONDS [layout|phone|all] [libFuzzer options...]]
# Exits non-zero on a crash, a leak, a hang (an input running for 10 s) or a
# sanitizer report in any target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ $# -gt 0 ] && shift
which="all"
case "${1:-}" in
  layout | phone | all)
    which="$1"
    shift
    ;;
esac
build="${ORLIX_FUZZ_BUILD:-build/fuzz}"
if [ "$which" = all ]; then targets=(layout phone); else targets=("$which"); fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"
mkdir -p "$build/corpus" "$build/phone-corpus" "$build/artifacts"

# TARGET NEW-INPUTS SEEDS [libFuzzer options...]; each line of its output is
# prefixed with the target's name.
run() {
  local target="$1" corpus="$2" seeds="$3"
  shift 3
  "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -dict="tests/fuzz/$target.dict" \
    -artifact_prefix="$build/artifacts/$target-" "$@" "$build/$corpus" "$seeds" 2>&1 |
    sed -u "s/^/[$target] /"
}

pids=()
for target in "${targets[@]}"; do
  case "$target" in
    layout) run layout corpus tests/fuzz/corpus "$@" & ;;
    phone) run phone phone-corpus tests/fuzz/phone-corpus "$@" & ;;
  esac
  pids+=("$!")
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit "$status"
