#!/usr/bin/env bash
# Configures and builds one build folder while holding a lock on it, so that
# scripts started together on the same folder (run.sh, watch.sh, test.sh,
# idle-bench.sh) take turns there instead of configuring over each other.
#   scripts/configure-and-build.sh <folder> [cmake options...] -- [cmake --build options...]
# With KIV_CONFIGURE=if-needed the folder is configured only when it has no
# CMakeCache.txt yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
configure=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  configure+=("$1")
  shift
done
[ $# -gt 0 ] && shift

mkdir -p "$dir"
# The lock is the folder itself (flock on a directory), held until this
# script ends; the programs run afterwards do not inherit it.
exec 9<"$dir"
flock 9
if [ "${KIV_CONFIGURE:-always}" != if-needed ] || [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${configure[@]}" >/dev/null
fi
cmake --build "$dir" "$@"
