#!/bin/sh
# The README's run command: installs what the build needs, builds, lays out the installation
# folder (KELV_HOME, default ./installation) and starts the server in it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELV_TESTS=OFF
cmake --build "$top/build"
home=${KELV_HOME:-$top/installation}
"$top/scripts/install.sh" "$home"
"$home/kelv"
