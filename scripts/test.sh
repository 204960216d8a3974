#!/bin/sh
# The README's test command: installs what the tests need, builds with the sanitizers in
# build-test/ and runs every test (unit, fuzz for a bounded time, end to end) with one ctest; then
# builds the Release build that the run command makes (build/) and runs the end-to-end tests once
# more against it, since the optimiser has shown faults that the sanitizer build hides.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build=${KELV_BUILD_DIR:-$top/build-test}
export KELV_FUZZ_SECONDS=${KELV_FUZZ_SECONDS:-30}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELV_SANITIZE=ON -DKELV_TESTS=ON \
  -DKELV_RELEASE_BUILD_DIR="$top/build"
cmake --build "$build"
# Exactly the run command's build (scripts/run.sh).
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELV_TESTS=OFF
cmake --build "$top/build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
cd "$build"
status=0
ctest --output-on-failure -j "$(nproc)" || status=1
# The end-to-end tests against the Release build (label e2e_release, run only under -C Release).
ctest --output-on-failure -j "$(nproc)" -C Release -L e2e_release || status=1
exit $status
