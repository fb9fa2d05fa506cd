#!/usr/bin/env bash
# Installs what is missing; builds the release build exactly as contrib/run.sh
# does; builds the test build (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test: unit tests, a one-pass smoke run of the benchmarks and
# each fuzz target over its seed corpus in the test build, the end-to-end tests
# against the release build's programs; then the curve layer's constant-time
# check.
set -euo pipefail
cd "$(dirname "$0")/.."

bash contrib/install_deps.sh

# Every tool a test needs has just been installed, so a test that would skip
# for want of one (valgrind, b3sum, dbus-daemon) fails instead: the tests
# read CI=true. CI sets it; a developer's run of this script is the same
# run, so it sets it too unless the caller chose otherwise.
export CI=${CI:-true}

jobs=$(nproc)

# fail_on_warnings <log> <build>: a compiler warning in the release or the
# test build fails the run.
fail_on_warnings() {
  if grep -q "warning:" "$1"; then
    echo "The $2 build has compiler warnings:" >&2
    grep "warning:" "$1" >&2
    exit 1
  fi
}

# The release build: what contrib/run.sh builds, by the same script, with
# gcc. It must compile without a warning (a fresh clone compiles every unit,
# and ccache repeats the warnings of a compile it answers). The README's
# benchmark lines configure the same tree with the benchmarks on: the
# configure step shows they still fit it. The end-to-end tests run its
# programs (QRV_FUNCTIONAL_BINDIR below): the program users run is the one
# they test, and the two builds fit in CI's time together, where the
# sanitized programs' slower runs would not.
mkdir -p build
bash contrib/build_release.sh -j "$jobs" 2>&1 | tee build/release-build.log
fail_on_warnings build/release-build.log release
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_BUILD_BENCH=ON >/dev/null

# One test build, with clang: AddressSanitizer and UndefinedBehaviorSanitizer
# everywhere, the lock annotations checked at compile time and lock order at
# run time, and the fuzz targets in the same tree. It compiles without
# optimisation (the hashes and the curve layer stay optimised, see
# qrv_keep_optimised) and without debug information: sanitizer reports name
# the functions of each stack; rebuild with -g for file and line. Each
# unit-test binary runs as a few shards rather than one process per test case;
# the test binaries, the libraries and the programs are compiled a few source
# files to a unit (QRV_UNITY_TESTS, QRV_UNITY_LIBS). It too must compile
# without a warning: clang's lifetime and capture checks see what gcc does
# not.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_DEBUG="-O0 -g0" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" \
      -DQRV_SANITIZE=ON -DQRV_BUILD_FUZZ=ON -DQRV_BUILD_TESTS=ON -DQRV_BUILD_BENCH=ON \
      -DQRV_TEST_SHARDS=ON -DQRV_UNITY_TESTS=ON -DQRV_UNITY_LIBS=ON \
      -DQRV_TEST_SLOTS_PER_CORE=2 \
      -DQRV_FUNCTIONAL_BINDIR="$PWD/build/release/src" >/dev/null
cmake --build build/test -j "$jobs" 2>&1 | tee build/test-build.log
fail_on_warnings build/test-build.log test

# Unit tests, the benchmarks' smoke run, the end-to-end tests (against the
# release build) and each fuzz target once over its seed corpus
# (src/test/fuzz/corpus/<target>), the longest first (test/costs.txt). Two
# CTest slots a core (QRV_TEST_SLOTS_PER_CORE above): a test that keeps a
# core busy takes two, an end-to-end script against the release build, which
# mostly waits for its nodes, one.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/test -j "$((2 * jobs))" --output-on-failure --timeout 600

# The curve layer's constant-time check runs under valgrind, which does not
# mix with the sanitizers: a small optimised build of just that test.
cmake -S . -B build/ct -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQRV_BUILD_TESTS=ON -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build build/ct -j "$jobs" --target test_zkp_ct
ctest --test-dir build/ct -R '^zkp_constant_time$' --output-on-failure --timeout 600
