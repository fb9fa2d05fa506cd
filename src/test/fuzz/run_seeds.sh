#!/usr/bin/env bash
# Runs a fuzz target once over its seed corpus (-runs=0: execute the seeds,
# mutate nothing, write nothing) with a temporary directory of its own, and
# fails if the target leaves anything in it: a target that keeps a data
# directory for the whole run must remove it at exit, or every CI run leaves
# its chain state on the machine's disk. Qt's run-time directory (made in the
# temporary directory when XDG_RUNTIME_DIR is unset, and reused) is given a
# place of its own.
set -uo pipefail
target=$1
corpus=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qrv_fuzz_seeds.XXXXXX") || exit 1
runtime=$(mktemp -d "${TMPDIR:-/tmp}/qrv_fuzz_runtime.XXXXXX") || { rm -rf "$tmp"; exit 1; }
TMPDIR=$tmp XDG_RUNTIME_DIR=$runtime "$target" -runs=0 "$corpus"
status=$?
left=$(ls -A "$tmp")
rm -rf "$tmp" "$runtime"
if [[ -n $left ]]; then
  echo "$(basename "$target") left in its temporary directory: $left" >&2
  [[ $status -eq 0 ]] && status=1
fi
exit $status
