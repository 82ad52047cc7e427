#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs one of them
# (Varnel unless another is named: scripts/run.sh Korbin).
# Unless FASTRTPS_DEFAULT_PROFILES_FILE names a profile of the caller's, the
# program uses the loopback profile and, as root, a private network
# namespace, so that nothing leaves the machine (README: real network).
# Its steps and the build's output go to standard error, so standard output
# carries the program's lines alone (./scripts/run.sh | head -3). The program
# runs in this script's process: the PID the last step prints is its own.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (default: all
# cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-Varnel}
case "$program" in
  Varnel | Korbin) ;;
  *)
    echo "usage: $0 [Varnel|Korbin]" >&2
    exit 2
    ;;
esac
# A profile that cannot be read would leave Fast DDS to its default
# transports on the real network: stop before anything runs.
profile=${FASTRTPS_DEFAULT_PROFILES_FILE:-}
if [ -n "$profile" ] && { [ ! -f "$profile" ] || [ ! -r "$profile" ]; }; then
  echo "FASTRTPS_DEFAULT_PROFILES_FILE names \"$profile\", which is not a readable file." >&2
  exit 1
fi
# A closed standard output becomes /dev/null: the program's first file
# would otherwise take its place and receive its lines.
{ true >&1; } 2>/dev/null || exec >/dev/null
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

echo "== checking the Debian packages" >&2
"$root/scripts/install-deps.sh" >&2
echo "== configuring build/ and building $program ($jobs jobs)" >&2
"$root/scripts/configure-and-build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -- -j"$jobs" --target "$program" >&2

binary="$root/build/app/$program"
if [ -n "$profile" ]; then
  echo "== running $program (process $$) with the profile $profile" >&2
  exec "$binary"
fi
echo "== running $program (process $$) on the loopback (Ctrl-C stops it)" >&2
export FASTRTPS_DEFAULT_PROFILES_FILE="$root/config/loopback-profile.xml"
exec "$root/scripts/private-net.sh" "$binary"
