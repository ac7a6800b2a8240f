#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
#   scripts/run-tests.sh            normal build in build/
#   scripts/run-tests.sh --sanitize AddressSanitizer + UBSan build in build-asan/
#   scripts/run-tests.sh --tsan     ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=build
flags=(-DVEK_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DVEK_BUILD_TESTS=ON -DVEK_SANITIZE=ON -DVEK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
elif [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan
  flags=(-DVEK_BUILD_TESTS=ON -DVEK_TSAN=ON -DVEK_BUILD_BENCH=OFF)
fi
# Real-time bounds in tests scale by one factor (tests/TimeScale.h): the
# sanitizer builds run the same work several times slower.
if [ "$dir" != build ]; then
  export VEK_TEST_TIME_FACTOR=${VEK_TEST_TIME_FACTOR:-4}
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Any report fails the test that made it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# CTEST_PARALLEL_LEVEL and CMAKE_BUILD_PARALLEL_LEVEL bound the jobs on a shared machine.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
