#!/bin/sh
# The README's test command: installs what the tests need, builds with the sanitizers in
# build-test/ and runs every test (unit, fuzz for a bounded time, end to end) with one ctest.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build=${KELV_BUILD_DIR:-$top/build-test}
export KELV_FUZZ_SECONDS=${KELV_FUZZ_SECONDS:-30}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELV_SANITIZE=ON -DKELV_TESTS=ON
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)"
