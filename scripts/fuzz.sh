#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ZQ_FUZZ=ON) and runs every one of
# them on a working copy of its seed corpus, kept in the build folder.
#   scripts/fuzz.sh        each target FUZZ_SECONDS (default 600) seconds, up to nproc at once
#   scripts/fuzz.sh --ci   each target FUZZ_SECONDS (default 15) seconds, two at a time
# FUZZ_JOBS overrides how many run at once.
# Exits non-zero when any target crashed; the crashing inputs are in
# build-fuzz/fuzz/artifacts/<target>/ and are printed, the logs in build-fuzz/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

ci=0
if [ "${1:-}" = --ci ]; then
  ci=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--ci]" >&2
  exit 2
fi
cores=$(nproc)
if ((ci)); then
  seconds=${FUZZ_SECONDS:-15}
  parallel=2
else
  seconds=${FUZZ_SECONDS:-600}
  parallel=$cores
fi
parallel=${FUZZ_JOBS:-$parallel}
dir=build-fuzz
out=$dir/fuzz

# -O1 with line tables: about a third less compile time than -O2 -g, and stack traces keep their lines.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$dir" --target fuzzers -j"$((cores < 4 ? cores : 4))"

targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

mkdir -p "$out/logs" "$out/tmp"
# The zqbar target makes its folder here rather than in the system's /tmp.
export TMPDIR=$PWD/$out/tmp

# run <target>: one fuzzing session; its exit status goes to logs/<target>.rc.
run() {
  local t=$1
  local corpus=$out/corpus/$t artifacts=$out/artifacts/$t
  local extra=()
  rm -rf "$artifacts"  # only this session's crashes count
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  [ -f fuzz/"$t".dict ] && extra+=(-dict=fuzz/"$t".dict)
  # blocks.txt is read in 4096-byte pieces; longer inputs cross them.
  [ "$t" = fuzz_blocks_file ] && extra+=(-max_len=12000)
  local rc=0
  "$dir/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$out/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$out/logs/$t.rc"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.rc"
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo missing)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  crashes=$(find "$out/artifacts/$t" -type f | wc -l)
  printf '%-22s exit %-4s runs %-10s crash files %s\n' "$t" "$rc" "$runs" "$crashes"
  if [ "$rc" != 0 ]; then
    failed=1
    echo "--- $t: end of its log"
    grep -E -A25 'ERROR:|==ERROR|deadly signal|SUMMARY' "$out/logs/$t.log" | head -60 || tail -40 "$out/logs/$t.log"
  fi
  if ((crashes)); then
    failed=1
    for f in "$out/artifacts/$t"/*; do
      echo "--- $f"
      od -A d -c "$f" | head -20
    done
  fi
done
exit "$failed"
