#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Any failure or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="${VT_TEST_BUILD_DIR:-$root/build/test}"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON \
      -DVT_BUILD_TESTS=ON -DVT_BUILD_BENCHMARKS=ON
cmake --build "$build" --parallel "$jobs"
# Every test runs for real: with CI set, a test that cannot run its subject here fails instead of
# being skipped.
CI="${CI:-1}" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

# A short run of every fuzz target (clang, libFuzzer); any finding fails the run.
"$root/scripts/fuzz.sh" "${VT_FUZZ_SECONDS:-10}"
