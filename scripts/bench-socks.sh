#!/usr/bin/env bash
# SOCKS5 benchmark over loopback: zqld (direct route, no line selected) beside
# microsocks and, when it runs, danted, in one run. Bounded: a few seconds per figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-rel}
secs=${SECONDS_PER_RUN:-4}
idle=${IDLE_CONNS:-2000}
if [ ! -x "$build/bin/zqld" ] || [ ! -x "$build/bin/zq-socks-bench" ]; then
  ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ulimit -n "$(ulimit -Hn)"
# The peers come from Debian; installing them is part of the benchmark, not of the build.
if [ "$(id -u)" -eq 0 ] && { ! command -v microsocks >/dev/null || [ ! -x /usr/sbin/danted ]; }; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq microsocks dante-server >/dev/null || true
fi
bench=$build/bin/zq-socks-bench
tmp=$(mktemp -d)
pids=()
# Short connections use up local ports fast; widen the range for the run when allowed.
ports=/proc/sys/net/ipv4/ip_local_port_range
saved_ports=$(cat "$ports")
echo "1024 65535" >"$ports" 2>/dev/null || true
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  echo "$saved_ports" >"$ports" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

names=(direct)
addrs=("")
procs=("")

zp=$(port)
ZQLD_SECRET=$(openssl rand -hex 16) "$build/bin/zqld" -root "$build/docroot" -proxy 127.0.0.1:0 -http 127.0.0.1:0 \
  -sock "127.0.0.1:$zp" 2>"$tmp/zqld.log" &
pids+=($!); names+=(zqld); addrs+=("127.0.0.1:$zp"); procs+=($!)
waitport "$zp"

if command -v microsocks >/dev/null; then
  mp=$(port)
  microsocks -i 127.0.0.1 -p "$mp" >/dev/null 2>&1 &
  pids+=($!); names+=(microsocks); addrs+=("127.0.0.1:$mp"); procs+=($!)
  waitport "$mp"
fi
if command -v danted >/dev/null || [ -x /usr/sbin/danted ]; then
  dp=$(port)
  cat >"$tmp/danted.conf" <<CONF
logoutput: /dev/null
internal: 127.0.0.1 port = $dp
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }
CONF
  if /usr/sbin/danted -f "$tmp/danted.conf" >/dev/null 2>&1 & then
    pids+=($!)
    if waitport "$dp"; then names+=(danted); addrs+=("127.0.0.1:$dp"); procs+=($!); fi
  fi
fi

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# danted forks workers: sum the whole process group's children too.
tree_rss_kib() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" || true); do total=$((total + $(rss_kib "$p"))); done
  echo "$total"
}

declare -A one many short mem
for i in "${!names[@]}"; do
  n=${names[$i]} a=${addrs[$i]}
  target=(--direct); [ -n "$a" ] && target=(--socks "$a")
  one[$n]=$("$bench" "${target[@]}" --mode bulk --conns 1 --seconds "$secs" | awk '{print $1}')
  many[$n]=$("$bench" "${target[@]}" --mode bulk --conns 16 --seconds "$secs" | awk '{print $1}')
  short[$n]=$("$bench" "${target[@]}" --mode short --conns 64 --seconds "$secs" | awk '{print $1}')
  mem[$n]=-
  if [ -n "$a" ]; then
    before=$(tree_rss_kib "${procs[$i]}")
    mkfifo "$tmp/hold.$n"
    "$bench" "${target[@]}" --mode idle --conns "$idle" <"$tmp/hold.$n" >"$tmp/idle.$n" &
    holder=$!
    exec 4>"$tmp/hold.$n"
    for _ in $(seq 600); do grep -q ready "$tmp/idle.$n" 2>/dev/null && break; sleep 0.1; done
    sleep 0.5
    after=$(tree_rss_kib "${procs[$i]}")
    got=$(awk '{print $2}' "$tmp/idle.$n")
    exec 4>&-
    wait "$holder" || true
    mem[$n]=$(awk -v b="$before" -v a="$after" -v c="${got:-0}" 'BEGIN { if (c > 0) printf "%.1f", (a - b) / c; else print "-" }')
  fi
done

best() { # the better peer for a column: highest rate
  local col=$1 b=0 n
  for n in microsocks danted; do
    local -n arr=$col
    [ -n "${arr[$n]:-}" ] && awk -v x="${arr[$n]}" -v y="$b" 'BEGIN{exit !(x>y)}' && b=${arr[$n]}
  done
  echo "$b"
}
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { if (y > 0) printf "%.2fx", x / y; else print "-" }'; }

printf '%-12s %14s %14s %16s %18s\n' "" "1 stream MB/s" "16 streams MB/s" "short conn/s (64)" "KiB per idle conn"
for n in "${names[@]}"; do
  printf '%-12s %14s %14s %16s %18s\n' "$n" "${one[$n]}" "${many[$n]}" "${short[$n]}" "${mem[$n]}"
done
b1=$(best one); b16=$(best many); bs=$(best short)
printf '%-12s %14s %14s %16s %18s\n' "zqld/best" "$(ratio "${one[zqld]}" "$b1")" "$(ratio "${many[zqld]}" "$b16")" \
  "$(ratio "${short[zqld]}" "$bs")" ""
printf '%-12s %14s %14s %16s %18s\n' "target" ">=1.5x" ">=3x" ">=2x" "<=16"
