#!/usr/bin/env bash
# Set-up, build and every test: the host build with the sanitizers first (it
# also makes the host tools the Windows tests use), the engine's threaded
# parts and orlix-flash with several phones under ThreadSanitizer, then the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# The tree keeps the style of its .clang-format; a difference fails here.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset native
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan
# A bounded run of the fuzzers of the layout file and of the phone's bytes;
# a crash, a hang or a sanitizer report fails here.
tools/fuzz.sh 60
ctest --preset windows
