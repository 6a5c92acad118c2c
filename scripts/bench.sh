#!/usr/bin/env bash
# The proxy benchmark: the shared loopback harness (its with-zqld.sh) run against this
# tree's zqld, beside the peers (microsocks, danted, tinyproxy) and direct loopback.
#
#   scripts/bench.sh [direct|remote|both]      default both
#     direct   SOCKS5 with no line selected
#     remote   a line (zq-line) selected and 127.0.0.1 listed: SOCKS5 over the stream
#              cipher, the HTTP proxy over the tunnel
#
# Settings: BENCH_DIR, the harness's folder (default ../shared/bench beside this
# repository); BUILD, the Release tree (default build-rel, built when a program is
# missing). Every setting of the harness's run.sh (PROXIES, CRYPTO, CONN_N, ...) passes
# through. The harness uses fixed ports: run one at a time on a machine.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
mode=${1:-both}
case $mode in direct | remote | both) ;; *) echo "usage: scripts/bench.sh [direct|remote|both]" >&2; exit 2 ;; esac
bench_dir=${BENCH_DIR:-$repo/../shared/bench}
[ -f "$bench_dir/with-zqld.sh" ] || { echo "bench: no with-zqld.sh in $bench_dir (set BENCH_DIR)" >&2; exit 1; }
build=${BUILD:-build-rel}
if [ ! -x "$build/bin/zqld" ] || [ ! -x "$build/bin/zq-line" ] || [ ! -x "$build/bin/zq-account" ] ||
  [ ! -e "$build/docroot/GeoIP.dat" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zqld zq-line zq-account docroot >/dev/null
fi
bin=$(cd "$build/bin" && pwd)
for m in direct remote; do
  [ "$mode" = both ] || [ "$mode" = "$m" ] || continue
  echo "== zqld $m"
  BIN=$bin bash "$bench_dir/with-zqld.sh" "$m"
done
