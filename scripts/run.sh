#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs one of them
# (Varnel unless another is named: scripts/run.sh Korbin).
# Unless FASTRTPS_DEFAULT_PROFILES_FILE names a profile of the caller's, the
# program uses the loopback profile and, as root, a private network
# namespace, so that nothing leaves the machine (README: real network).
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
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

echo "== checking the Debian packages"
"$root/scripts/install-deps.sh"
echo "== configuring build/ and building $program ($jobs jobs)"
"$root/scripts/configure-and-build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -- -j"$jobs" --target "$program"

binary="$root/build/app/$program"
if [ -n "$profile" ]; then
  echo "== running $program with the profile $profile"
  exec "$binary"
fi
echo "== running $program on the loopback (Ctrl-C stops it)"
export FASTRTPS_DEFAULT_PROFILES_FILE="$root/config/loopback-profile.xml"
exec "$root/scripts/private-net.sh" "$binary"
