#!/usr/bin/env bash
# Stream-cipher throughput beside OpenSSL's in the same run: builds the benchmark
# (Release) when needed, runs it on 16 KiB chunks, runs `openssl speed -evp` with
# 16384-byte blocks for the same ciphers, and prints MB/s (10^6 bytes/s) with the ratios
# that the targets are set on. Exits 1 when a target is missed.
#
#   scripts/bench-ciphers.sh            build dir: build-bench (or $BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
seconds=${BENCH_SECONDS:-1}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target streamcipher_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bin/streamcipher_bench" --benchmark_min_time="$seconds" --benchmark_format=json >"$tmp/ours.json" 2>/dev/null

: >"$tmp/openssl.txt"
for c in aes-128-cfb aes-192-cfb aes-256-cfb bf-cfb cast5-cfb des-cfb rc4; do
  for dir in encrypt decrypt; do
    flag=()
    [ "$dir" = decrypt ] && flag=(-decrypt)
    line=$(openssl speed -provider legacy -provider default -evp "$c" "${flag[@]}" -bytes 16384 \
      -seconds "$seconds" -mr 2>/dev/null | grep '^+F:' | tail -1)
    echo "$c $dir ${line##*:}" >>"$tmp/openssl.txt"
  done
done

python3 - "$tmp/ours.json" "$tmp/openssl.txt" <<'PY'
import json, sys

ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    ours[b["name"]] = b
ossl = {}
for line in open(sys.argv[2]):
    parts = line.split()
    if len(parts) == 3:
        ossl[(parts[0], parts[1])] = float(parts[2]) / 1e6

def mbs(name):
    b = ours.get(name)
    return b["bytes_per_second"] / 1e6 if b else float("nan")

print(f"{'method':<12} {'enc MB/s':>9} {'dec MB/s':>9} {'ossl enc':>9} {'ossl dec':>9} {'enc/ossl':>9} {'dec/ossl enc':>12}")
missed = []
for m in ["aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "bf-cfb", "cast5-cfb", "des-cfb", "rc4", "table"]:
    enc, dec = mbs(f"encrypt/{m}"), mbs(f"decrypt/{m}")
    oe, od = ossl.get((m, "encrypt"), float("nan")), ossl.get((m, "decrypt"), float("nan"))
    print(f"{m:<12} {enc:9.0f} {dec:9.0f} {oe:9.0f} {od:9.0f} {enc / oe:9.2f} {dec / oe:12.2f}")
    if m == "aes-256-cfb":
        aes = (enc / oe, dec / oe)

t = ours["table_template"]
table_ms = t["real_time"] if t.get("time_unit") == "ms" else float("nan")
print()
print(f"aes-256-cfb encryption: {aes[0]:.2f}x openssl (target >= 0.90)")
print(f"aes-256-cfb decryption: {aes[1]:.2f}x openssl's CFB figure (target >= 3.0)")
print(f"table template build:   {table_ms:.2f} ms (target < 20)")
if aes[0] < 0.90: missed.append("aes-256-cfb encryption")
if aes[1] < 3.0: missed.append("aes-256-cfb decryption")
if not table_ms < 20: missed.append("table template")
if missed:
    print("MISSED:", ", ".join(missed))
    sys.exit(1)
print("all targets met")
PY
