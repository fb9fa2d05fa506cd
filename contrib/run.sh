#!/usr/bin/env bash
# Installs what is missing, builds the optimised release build
# (contrib/build_release.sh, the build CI tests) and runs the node. Arguments
# are passed to the node; with none it runs on regtest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash contrib/install_deps.sh
bash contrib/build_release.sh

if [ $# -eq 0 ]; then set -- -regtest; fi
exec build/release/src/quorvalentond "$@"
