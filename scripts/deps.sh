#!/bin/sh
# Installs the Debian packages that building, running and testing the server need.
set -eu
PACKAGES="cmake ninja-build g++ pkg-config ccache libgtest-dev libgmock-dev zlib1g-dev libminizip-dev libmd-dev python3 swaks curl fetchmail wrk"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
