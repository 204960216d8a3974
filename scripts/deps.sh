#!/bin/sh
# Installs the Debian packages that building, running and testing the server need.
# When another apt or dpkg holds its lock (an unattended upgrade, a second install), this waits for
# it, up to KELV_APT_LOCK_WAIT seconds (default 600), instead of failing at once.
set -eu
PACKAGES="cmake ninja-build g++ pkg-config ccache libgtest-dev libgmock-dev zlib1g-dev libminizip-dev libmd-dev python3 swaks curl fetchmail"
# The end-to-end tests drive these clients as a user would.
PACKAGES="$PACKAGES mutt tmux"
# Mail programs the client tests fetch and submit with.
PACKAGES="$PACKAGES getmail6 mpop msmtp s-nail neomutt"
# The IMAP tests synchronise mailboxes with these.
PACKAGES="$PACKAGES isync offlineimap3"
# Benchmarks of the web role load it with wrk.
PACKAGES="$PACKAGES wrk"
# The browser tests of the web pages drive headless Chromium.
PACKAGES="$PACKAGES chromium"
# Korean pages in the browser tests' screenshots need a Korean font.
PACKAGES="$PACKAGES fonts-nanum"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
wait_max=${KELV_APT_LOCK_WAIT:-600}
deadline=$(( $(date +%s) + wait_max ))

# Runs one apt-get command; while it fails because a lock is held, tries again until the deadline.
apt_get() {
  log=$(mktemp)
  while :; do
    left=$(( deadline - $(date +%s) ))
    [ "$left" -gt 0 ] || left=1
    if DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout="$left" "$@" >"$log" 2>&1; then
      cat "$log"
      rm -f "$log"
      return 0
    fi
    if grep -qiE "could not get lock|unable to lock|is another process using it" "$log" &&
      [ "$(date +%s)" -lt "$deadline" ]; then
      echo "deps.sh: apt or dpkg is busy (lock held); waiting" >&2
      sleep 5
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    echo "deps.sh: apt-get $* failed" >&2
    return 1
  done
}

apt_get update
apt_get install -y $missing
