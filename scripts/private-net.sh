#!/usr/bin/env bash
# Runs a command so that no DDS traffic can leave the machine. As root it runs
# inside a private network namespace whose only interface is loopback, with
# multicast on and a multicast route, so default discovery still works there.
# As another user it runs the command as it is; the loopback profile that the
# callers set keeps the participants on 127.0.0.1.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && [ -z "${KIV_IN_PRIVATE_NET:-}" ]; then
  exec unshare -n env KIV_IN_PRIVATE_NET=1 bash -c \
    'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec "$@"' \
    private-net "$@"
fi
exec "$@"
