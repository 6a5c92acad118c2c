#!/usr/bin/env bash
# Runs a test program in a private mount namespace whose resolver is 127.0.0.1, where
# nothing answers: no lookup leaves the machine and unknown names fail at once. The
# hosts file maps the test names that must resolve to loopback.
set -euo pipefail
if [ "${ZQ_IN_PRIVATE_RESOLVER:-}" = 1 ]; then
  exec "$@"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/resolv.conf"
cat >"$dir/hosts" <<'HOSTS'
127.0.0.1 localhost
::1 localhost ip6-localhost
127.0.0.1 loop.test
127.0.0.1 silent.test
127.0.0.1 closer.test
127.0.0.1 talker.test
HOSTS
ZQ_IN_PRIVATE_RESOLVER=1 unshare -m -- sh -c '
  mount --bind "$1/resolv.conf" /etc/resolv.conf &&
  mount --bind "$1/hosts" /etc/hosts &&
  shift && exec "$@"' sh "$dir" "$@"
