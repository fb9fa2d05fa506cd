#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test: unit tests, a one-pass
# smoke run of the benchmarks and the end-to-end tests; then builds the fuzz
# targets and runs each once over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash contrib/install_deps.sh

# Every tool a test needs has just been installed, so a test that would skip
# for want of one (valgrind, b3sum, dbus-daemon) fails instead: the tests
# read CI=true. CI sets it; a developer's run of this script is the same
# run, so it sets it too unless the caller chose otherwise.
export CI=${CI:-true}

jobs=$(nproc)
# -g1 keeps line tables only: sanitizer reports still name file and line, and
# the test build stays a few gigabytes instead of twice that. Each unit-test
# binary runs as a few shards rather than one process per test case.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DQRV_SANITIZE=ON -DQRV_BUILD_TESTS=ON -DQRV_BUILD_BENCH=ON -DQRV_TEST_SHARDS=ON >/dev/null
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

# Fuzz targets: clang, every library instrumented for libFuzzer with the same
# sanitizers, in a tree of their own; only the targets are built, and each
# runs once over its seed corpus (src/test/fuzz/corpus/<target>).
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g0" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g0" \
      -DQRV_BUILD_FUZZ=ON -DQRV_BUILD_TESTS=ON -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --timeout 300

# The curve layer's constant-time check runs under valgrind, which does not
# mix with the sanitizers: a small optimised build of just that test.
cmake -S . -B build/ct -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQRV_BUILD_TESTS=ON -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build build/ct -j "$jobs" --target test_zkp_ct
ctest --test-dir build/ct -R '^zkp_constant_time$' --output-on-failure --timeout 600
