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

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
