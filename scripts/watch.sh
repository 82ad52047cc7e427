#!/usr/bin/env bash
# Shows the samples of one program (Varnel unless another is named) arriving
# at a plain Cyclone DDS subscriber on this machine: both run in one private
# network namespace (as root), on the loopback profile and a loopback-only
# Cyclone DDS configuration, so nothing leaves the machine. The subscriber's
# lines read "received: <temperature> <timestamp>". CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of build jobs (default: all cores).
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
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

echo "== checking the Debian packages"
"$root/scripts/install-deps.sh"
echo "== configuring build/ and building $program and the subscriber ($jobs jobs)"
"$root/scripts/configure-and-build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -- -j"$jobs" --target "$program" kiv_cyclone_subscriber

echo "== running $program and the subscriber on the loopback"
export FASTRTPS_DEFAULT_PROFILES_FILE="$root/config/loopback-profile.xml"
export CYCLONEDDS_URI="file://$root/app/tests/cyclone/cyclonedds-loopback.xml"
# The subscriber takes ten samples or gives up after 12 s; then the program is
# stopped the ordinary way.
exec "$root/scripts/private-net.sh" bash -c '
  "$1" 10 12 | sed -u -e "/^ready$/d" -e "s/^/received: /" &
  subscriber=$!
  "$2" &
  program=$!
  wait "$subscriber" || true
  kill -INT "$program"
  wait "$program"
' watch "$root/build/app/tests/kiv_cyclone_subscriber" "$root/build/app/$program"
