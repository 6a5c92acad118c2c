#!/usr/bin/env bash
# Every test: set-up, the normal build and its tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, then a short run of every fuzz target. Each build has its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

./scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

# -O1 and light debug info keep the second build quick; the sanitizers need no more, nor
# the benchmark programs, which the first build has compiled.
./scripts/build.sh build-asan -DZQ_SANITIZE=ON -DZQ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

./scripts/tsan.sh build-tsan
./scripts/fuzz.sh --ci
