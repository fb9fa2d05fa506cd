#!/usr/bin/env bash
# Installs what is missing, builds the optimised release build and runs the
# node. Arguments are passed to the node; with none it runs on regtest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash contrib/install_deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQRV_BUILD_TESTS=OFF -DQRV_BUILD_BENCH=ON >/dev/null
cmake --build build/release

if [ $# -eq 0 ]; then set -- -regtest; fi
exec build/release/src/quorvalentond "$@"
