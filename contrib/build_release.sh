#!/usr/bin/env bash
# Configures and builds the release build in build/release: every library,
# quorvalentond, quorvalenton-cli and quorvalenton-qt, optimised, with the
# system's default compiler and linker, and neither tests nor benchmarks.
# contrib/run.sh builds the program it starts with this script and CI builds
# and tests the same with it, so the two cannot drift apart. Each option is
# given, so a tree configured otherwise before (the README's benchmark lines
# share build/release) is set back. Arguments go to the build tool (-j 2).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQRV_BUILD_GUI=ON -DQRV_BUILD_TESTS=OFF -DQRV_BUILD_BENCH=OFF \
      -DQRV_BUILD_FUZZ=OFF -DQRV_SANITIZE=OFF >/dev/null
cmake --build build/release "$@"
