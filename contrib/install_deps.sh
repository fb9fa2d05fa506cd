#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the
# project needs. Idempotent: packages already present are left alone, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git python3 lld
  # Boost 1.74: filesystem, thread, date_time, signals2, multi_index,
  # dynamic_bitset and the other header-only libraries
  libboost-dev libboost-filesystem-dev libboost-thread-dev
  libboost-date-time-dev libboost-system-dev
  # networking, storage and formats
  # (LevelDB's CMake package links snappy by name: libsnappy-dev provides it)
  libevent-dev libzmq3-dev libleveldb-dev libsnappy-dev libdb5.3++-dev libsqlite3-dev
  libunivalue-dev libsecp256k1-dev libssl-dev libqrencode-dev libfmt-dev
  # graphical interface
  qtbase5-dev qttools5-dev qttools5-dev-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev b3sum python3-zmq
  # fuzz targets (libFuzzer and the sanitizer runtimes of clang)
  clang libclang-rt-14-dev
  # the curve layer's constant-time check runs under memcheck
  valgrind
  # wallet files inspected by tests
  sqlite3 db5.3-util
  # core images of a running node (gcore) searched for secrets by a test
  gdb
  # the graphical program's end-to-end tests: a display of their own, input
  # to its windows, screenshots (x11-utils: xwininfo)
  xvfb xdotool imagemagick x11-utils
  # desktop notifications tested over a private session bus
  dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The system's own package jobs (the daily list update, unattended upgrades:
# often busy for minutes after a boot) hold apt's and dpkg's locks; apt-get
# would give up at once. Wait for them, up to LOCK_WAIT seconds in all.
LOCK_WAIT=900
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# "<command> (pid <n>)" of a process holding one of LOCKS, or nothing.
# apt and dpkg take POSIX locks, which lslocks (util-linux) lists.
lock_holder() {
  { $SUDO lslocks --noheadings --output PID,COMMAND,PATH 2>/dev/null || true; } |
    awk -v locks="${LOCKS[*]}" 'BEGIN { n = split(locks, l, " "); for (i = 1; i <= n; i++) held[l[i]] = 1 }
                                $3 in held { print $2 " (pid " $1 ")"; exit }'
}

# apt-get with these arguments once no other package job holds a lock. apt
# waits for dpkg's lock itself (DPkg::Lock::Timeout), not for the package
# lists' lock, and a job may take a lock between the look and apt's own try:
# a failure while a lock is held waits and tries again.
deadline=$((SECONDS + LOCK_WAIT))
apt_get() {
  local holder status said=""
  while true; do
    holder=$(lock_holder)
    if [ -n "$holder" ]; then
      if ((SECONDS >= deadline)); then
        echo "Another package job still holds the package lock after ${LOCK_WAIT} s: $holder" >&2
        return 100
      fi
      if [ -z "$said" ]; then
        echo "Waiting for another package job to finish: $holder holds the package lock (at most ${LOCK_WAIT} s)..."
        said=1
      fi
      sleep 2
      continue
    fi
    [ -z "$said" ] || echo "The package lock is free: apt-get $1"
    said=""
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) "$@" || status=$?
    if ((status == 0)) || ((SECONDS >= deadline)) || [ -z "$(lock_holder)" ]; then return $status; fi
  done
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
