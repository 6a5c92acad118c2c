#!/usr/bin/env bash
# Look-up benchmark over loopback: SOCKS5 connections by name beside the same by IPv4
# literal through zqld's front end with a line selected, against a DNS server of the
# program's own on 127.0.53.x:53; then fast names while 32 look-ups of slow names wait.
# Runs in tests/private-resolver.sh's mount namespace, so no look-up leaves the
# machine. Bounded: about seven runs of SECONDS_PER_RUN seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-rel}
secs=${SECONDS_PER_RUN:-4}
if [ ! -x "$build/bin/zq-lookup-bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target zq-lookup-bench docroot >/dev/null
ulimit -n "$(ulimit -Hn)"
ZQ_DOCROOT=$PWD/$build/docroot exec timeout $((secs * 8 + 40)) tests/private-resolver.sh \
  "$build/bin/zq-lookup-bench" --seconds "$secs"
