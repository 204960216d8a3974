#!/bin/sh
# The README's test command: installs what the tests need, builds with the sanitizers in
# build-test/ and the Release build that the run command makes (build/), runs the unit tests and
# the fuzz targets (for a bounded time), then the end-to-end tests against both builds, since the
# optimiser has shown faults that the sanitizer build hides.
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
cores=$(nproc)
# Unit tests and fuzz targets keep a core busy each.
ctest --output-on-failure -j "$cores" -LE e2e || status=1
# The end-to-end tests spend most of their time waiting on servers, clients and browsers (a
# fraction of a core each), so three run per core; the runs against the sanitizer build (label
# e2e) and against the Release build (label e2e_release, only under -C Release) share that pool.
# At most 16 at once: the harness has 23 port slots, and some tests hold two or three servers.
jobs=$((3 * cores))
[ "$jobs" -le 16 ] || jobs=16
ctest --output-on-failure -j "${KELV_E2E_JOBS:-$jobs}" -C Release -L e2e || status=1
exit $status
