#!/usr/bin/env bash
# The ThreadSanitizer stage: builds the threaded tests and the programs they start in
# their own folder (default build-tsan/) and runs them. Any report fails the stage,
# also one from a child process (zqld, zq-line, zq-account) whose test still passed.
#   scripts/tsan.sh [builddir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
# At most four jobs: the machine is shared.
jobs=$(nproc)
((jobs > 4)) && jobs=4

cmake -S . -B "$dir" -G Ninja -DZQ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$dir" -j"$jobs" --target e2e_tests zqld_tests util_tests streamcipher_tests tessel_tests zqld zq-line zq-account docroot

# The concurrency tests, then the existing ones that run threads: the block list and its
# sweeper, the relay pipes and their buffer pool, the tunnel and its allocator, the line
# pool, and the daemon with its runtime threads, its refresh timer and a line.
tests='^e2e\.([A-Za-z]+/)?Concurrency[A-Za-z]*\.'
tests+='|^zqld_tests\.BlockList'
tests+='|^streamcipher_tests\.([A-Za-z]+/)?(PipeReport|BufferPool|SpliceRelay|SplicePipePool|ThroughLine|Line|DialWithRawAddr)\.'
tests+='|^tessel_tests\.([A-Za-z]+/)?(Allocator|Tunnel|TunnelFixture|TunnelStream|PrepareConnectionPool|CipherConn)\.'
# The resolver: one c-ares channel per io_context, some run by several threads.
tests+='|^util_tests\.(Resolver|ResolverThreads)\.'
tests+='|^e2e\.([A-Za-z]+/)?(LineSelection|SocksRoute|SocksLookups|SocksDaemon|HttpProxy|HttpProxyStream|RefreshTimer|AccountRoad[A-Za-z]*)\.'

reports=$PWD/$dir/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp:log_path=$reports/report"
# The tests run in a session of their own: a test process that a report halts leaves its
# child servers behind, and those are ended here, each by its pid.
session_file=$reports/session
status=0
setsid -w bash -c 'echo $$ >"$0"; exec "$@"' "$session_file" \
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 120 -R "$tests" || status=$?
session=$(cat "$session_file")
rm -f "$session_file"
left() { ps -eo pid=,sid= | awk -v s="$session" '$2 == s { print $1 }'; }
for pid in $(left); do
  kill "$pid" 2>/dev/null || true
done
for _ in $(seq 50); do
  [ -z "$(left)" ] && break
  sleep 0.1
done
if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report*
  echo "tsan: ThreadSanitizer reports above (also in $reports)" >&2
  exit 1
fi
exit "$status"
