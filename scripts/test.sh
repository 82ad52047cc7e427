#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. GCC build (warnings as errors), every test;
#   2. Clang build with AddressSanitizer+UndefinedBehaviorSanitizer, every
#      test and the fuzzers for a bounded time;
#   3. GCC build with ThreadSanitizer, every test but the fuzzers; Fast DDS
#      itself is not instrumented, and the reports that come only from inside
#      it are suppressed (tests/support/tsan-suppressions.txt).
# Tests that start participants use the loopback profile and, as root, run in
# a private network namespace. CMAKE_BUILD_PARALLEL_LEVEL sets the number of
# build jobs (default: all cores); CTest runs four times as many tests at
# once, since most of them wait (handshakes between processes, the programs'
# one-second samples) rather than compute: the GCC build's tests take about
# a tenth of their time in CPU. Each step prints its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export FASTRTPS_DEFAULT_PROFILES_FILE="${FASTRTPS_DEFAULT_PROFILES_FILE:-$root/config/loopback-profile.xml}"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=$((4 * jobs))

build() {
  local dir=$1
  shift
  local start=$SECONDS
  "$root/scripts/configure-and-build.sh" "$root/$dir" "$@" -- -j"$jobs"
  echo "-- $dir built in $((SECONDS - start)) s"
}
run_ctest() {
  local dir=$1
  shift
  local start=$SECONDS
  "$root/scripts/private-net.sh" ctest --test-dir "$root/$dir" --output-on-failure \
    --no-tests=error -j"$test_jobs" "$@"
  echo "-- $dir tests ran in $((SECONDS - start)) s"
}

echo "== GCC build and tests"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Its tests run while the next build compiles (they mostly wait; the longest,
# the README's commands, takes minutes); their output follows that build.
# Whatever way this script ends, it waits for them first.
gcc_log=$root/build/test-sh-ctest.log
run_ctest build >"$gcc_log" 2>&1 &
gcc_tests=$!
trap 'wait' EXIT

echo "== Clang AddressSanitizer+UndefinedBehaviorSanitizer build, tests and fuzzers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKIV_SANITIZE=address,undefined -DKIV_FUZZ=ON -DKIV_BENCH=OFF
echo "== GCC tests (run beside the build above)"
gcc_status=0
wait "$gcc_tests" || gcc_status=$?
cat "$gcc_log"
[ "$gcc_status" -eq 0 ] || exit "$gcc_status"
run_ctest build-asan

echo "== ThreadSanitizer build and tests"
export TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/support/tsan-suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=thread -DKIV_BENCH=OFF
run_ctest build-tsan -LE fuzz

echo "== all test builds passed in $SECONDS s"
