#!/usr/bin/env bash
# CPU of a program waiting in the framework's event loop against a bare
# process sleeping 100 ms in a loop, both running at once for 30 s (in 5
# windows): builds the benchmark in ./build if needed and runs it. Arguments
# go to the benchmark: [seconds [windows]]. Pin it with taskset if wanted:
#   taskset -c 0,1 scripts/idle-bench.sh
# The program measured is the framework alone: it starts no DDS participant.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
KIV_CONFIGURE=if-needed scripts/configure-and-build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -- -j2 --target kiv_idle_bench >/dev/null
exec "$build/bench/kiv_idle_bench" "$@"
