#!/bin/sh
# The README's run command: installs what the build needs, builds, lays out the installation
# folder (KELV_HOME, default ./installation) and starts the server in it in the background.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELV_TESTS=OFF
cmake --build "$top/build"
home=${KELV_HOME:-$top/installation}
"$top/scripts/install.sh" "$home"
mkdir -p "$home/logs"
chmod 0700 "$home/logs"
# The main role starts every other role and stays in the foreground of its own: run it detached.
nohup "$home/kelv" >>"$home/logs/console.txt" 2>&1 </dev/null &
echo "kelv started (main role pid $!) in $home"
echo "logs: $home/logs/ (YYYYMMDDwebmail.log holds the start and stop lines; console.txt the console)"
echo "stop: kill -TERM $! (or the console's stop command)"
