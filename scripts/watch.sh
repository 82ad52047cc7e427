#!/usr/bin/env bash
# Shows the samples of one program (Varnel unless another is named) arriving
# at a plain Cyclone DDS subscriber on this machine: both run in one private
# network namespace (as root), on the loopback profile and a loopback-only
# Cyclone DDS configuration, so nothing leaves the machine. The subscriber's
# lines read "received: <temperature> <timestamp>"; the script's steps and the
# build's output go to standard error. CMAKE_BUILD_PARALLEL_LEVEL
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

echo "== checking the Debian packages" >&2
"$root/scripts/install-deps.sh" >&2
echo "== configuring build/ and building $program and the subscriber ($jobs jobs)" >&2
"$root/scripts/configure-and-build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -- -j"$jobs" --target "$program" kiv_cyclone_subscriber >&2

echo "== running $program and the subscriber on the loopback (Ctrl-C stops both)" >&2
export FASTRTPS_DEFAULT_PROFILES_FILE="$root/config/loopback-profile.xml"
export CYCLONEDDS_URI="file://$root/app/tests/cyclone/cyclonedds-loopback.xml"
# The subscriber takes ten samples or gives up after 12 s; then the program is
# stopped the ordinary way. Background jobs of this shell start with SIGINT
# ignored (and the program keeps it ignored), so they are stopped with
# SIGTERM. Ctrl-C, SIGTERM or SIGHUP of the script stops both and waits for
# them (the program ends after its ten samples, or at once on a second
# signal); the namespace ends with them.
exec "$root/scripts/private-net.sh" bash -c '
  exec 3> >(exec sed -u -e "/^ready$/d" -e "s/^/received: /")
  filter=$!
  "$1" 10 12 >&3 3>&- &
  subscriber=$!
  exec 3>&-
  "$2" &
  program=$!
  signal=0
  stop() {
    signal=$1
    kill -TERM "$subscriber" "$program" 2>/dev/null
  }
  trap "stop 129" HUP
  trap "stop 130" INT
  trap "stop 143" TERM
  # Waits for one child through any signals; its exit status.
  wait_for() {
    while kill -0 "$1" 2>/dev/null; do wait "$1"; done
    wait "$1"
  }
  wait_for "$subscriber"
  received=$?
  [ "$signal" -ne 0 ] || kill -TERM "$program"
  wait_for "$program"
  stopped=$?
  wait "$filter"
  [ "$signal" -eq 0 ] || exit "$signal"
  # The subscriber runs out of time (status 1) when it missed the first sample.
  [ "$stopped" -eq 0 ] && [ "$received" -le 1 ]
' watch "$root/build/app/tests/kiv_cyclone_subscriber" "$root/build/app/$program"
