#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs one of them
# (Varnel unless another is named: scripts/run.sh Korbin).
# Unless FASTRTPS_DEFAULT_PROFILES_FILE names a profile of the caller's, the
# program uses the loopback profile and, as root, a private network
# namespace, so that nothing leaves the machine (README: real network).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-Varnel}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)"
binary="$root/build/app/$program"
if [ ! -x "$binary" ]; then
  echo "$program is not there yet: everything else was built." >&2
  exit 0
fi
if [ -n "${FASTRTPS_DEFAULT_PROFILES_FILE:-}" ]; then
  exec "$binary"
fi
export FASTRTPS_DEFAULT_PROFILES_FILE="$root/config/loopback-profile.xml"
exec "$root/scripts/private-net.sh" "$binary"
