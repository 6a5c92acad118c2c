#!/usr/bin/env bash
# HTTP-proxy benchmark over loopback, in one run: curl through zqld's HTTP proxy with
# CONNECT over the encrypted tunnel to zq-line (aes-256-cfb), beside tinyproxy doing
# plain CONNECT, beside zqld's SOCKS5 remote route through zq-line's stream endpoint,
# and beside curl straight to the server. The server is nginx on 127.0.0.1; the whole
# run sits in tests/private-resolver.sh, so "loop.test" is 127.0.0.1 and no lookup
# leaves the machine. Bounded: every transfer has a time limit, every loop a count.
#
#   scripts/bench-tunnel.sh          build dir: build-rel (or $BUILD); ROUTES picks routes
#
# Prints, per route, one-connection bulk MB/s (10^6 bytes/s) of a download and new
# connections per second (each request its own connection, 16 at a time), then the
# tunnel's bulk figure against `openssl speed -evp aes-256-cfb` (target: 0.50 or more).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZQ_IN_PRIVATE_RESOLVER:-}" != 1 ]; then
  exec tests/private-resolver.sh "$0" "$@"
fi
build=${BUILD:-build-rel}
size_mb=${BULK_MB:-2000}
requests=${REQUESTS:-2000}
if [ ! -x "$build/bin/zqld" ] || [ ! -x "$build/bin/zq-line" ] || [ ! -x "$build/bin/zq-account" ]; then
  ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
command -v tinyproxy >/dev/null || { echo "tinyproxy is missing: run scripts/setup.sh" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
logaddr() { # the address of "<name>: listening on <addr>" in a log, waiting for it
  for _ in $(seq 200); do
    a=$(sed -n "s/.*$2: listening on \([^ ]*\)$/\1/p" "$1" | head -1)
    [ -n "$a" ] && { echo "$a"; return 0; }
    sleep 0.05
  done
  return 1
}
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The server: a sparse file for the bulk download, a small one for the connection rate;
# keep-alive off, so every request is a new connection through the proxy.
np=$(port)
mkdir -p "$tmp/www" "$tmp/nginx"
truncate -s "${size_mb}M" "$tmp/www/big"
printf 'small\n' >"$tmp/www/small"
chmod -R a+rX "$tmp"  # nginx's workers run as nobody
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $tmp/nginx.pid;
error_log $tmp/nginx/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx; fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  server { listen 127.0.0.1:$np; root $tmp/www; }
}
CONF
nginx -c "$tmp/nginx.conf" -p "$tmp" &
pids+=($!)
waitport "$np"

secret=$(openssl rand -hex 16)
token=bench-$(openssl rand -hex 8)
export ZQLD_SECRET=$secret ZQLD_CIPHER=aes-256-cfb

"$build/bin/zq-line" -listen 127.0.0.1:0 -tunnel 127.0.0.1:0 -token "$token" 2>"$tmp/line.log" &
pids+=($!)
line_stream=$(logaddr "$tmp/line.log" "zq-line")
line_tunnel=$(logaddr "$tmp/line.log" "zq-line tunnel")

ap=$(port)
cat >"$tmp/account.json" <<JSON
{"secret": "bench", "issue": "$token",
 "accounts": {"$token": {"lines": [{"code": "bench", "name": "bench", "addr": "$line_stream", "cipher": "$line_tunnel"}]}}}
JSON
"$build/bin/zq-account" -listen "127.0.0.1:$ap" -config "$tmp/account.json" 2>"$tmp/account.log" &
pids+=($!)
waitport "$ap"

"$build/bin/zqld" -root "$build/docroot" -auth "127.0.0.1:$ap" -proxy 127.0.0.1:0 -http 127.0.0.1:0 \
  -sock 127.0.0.1:0 2>"$tmp/zqld.log" &
pids+=($!)
zproxy=$(logaddr "$tmp/zqld.log" proxy)
zhttp=$(logaddr "$tmp/zqld.log" httpd)
zsock=$(logaddr "$tmp/zqld.log" sockd)
api() { curl -sS --max-time 10 "http://$zhttp$1" >/dev/null; }
api "/v0/proxies?token=$token"
api "/v0/access/set?token=$token&code=bench"
api "/addblock?domain=loop.test"  # the SOCKS5 front end sends it to the line

tp=$(port)
cat >"$tmp/tinyproxy.conf" <<CONF
Port $tp
Listen 127.0.0.1
Timeout 600
MaxClients 1024
Allow 127.0.0.1
LogLevel Critical
CONF
tinyproxy -d -c "$tmp/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)
waitport "$tp"

read -r -a names <<<"${ROUTES:-direct tinyproxy zqld-tunnel zqld-socks}"
route_args() {
  case $1 in
    direct) ;;
    tinyproxy) echo "-p -x http://127.0.0.1:$tp" ;;
    zqld-tunnel) echo "-p -x http://$zproxy" ;;
    zqld-socks) echo "--socks5-hostname $zsock" ;;
  esac
}

# One download first, so the server's pages are warm for every route.
curl -sS --max-time 120 -o /dev/null "http://loop.test:$np/big"

declare -A bulk rate
for n in "${names[@]}"; do
  # The better of two downloads: other work on the machine only ever slows one down.
  bulk[$n]=0
  for _ in 1 2; do
    # shellcheck disable=SC2046
    speed=$(curl -sS --max-time 120 $(route_args "$n") -o /dev/null -w '%{speed_download} %{size_download}' \
      "http://loop.test:$np/big")
    got=${speed#* }
    [ "$got" = $((size_mb * 1048576)) ] || echo "warning: $n moved $got of $((size_mb * 1048576)) bytes" >&2
    mb=$(awk -v s="${speed% *}" 'BEGIN { printf "%.0f", s / 1e6 }')
    [ "$mb" -gt "${bulk[$n]}" ] && bulk[$n]=$mb
  done

  start=$(date +%s.%N)
  # shellcheck disable=SC2046
  codes=$(curl -sS --no-progress-meter --max-time 120 --parallel --parallel-max 16 $(route_args "$n") -o /dev/null -w '%{http_code}\n' \
    "http://loop.test:$np/small?[1-$requests]" | grep -c '^200$' || true)
  end=$(date +%s.%N)
  [ "$codes" = "$requests" ] || echo "warning: $n answered $codes of $requests requests" >&2
  rate[$n]=$(awk -v c="$codes" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", c / (b - a) }')
done

ossl=$(openssl speed -evp aes-256-cfb -bytes 16384 -seconds 2 -mr 2>/dev/null | grep '^+F:' | tail -1)
ossl_mb=$(awk -v v="${ossl##*:}" 'BEGIN { printf "%.0f", v / 1e6 }')

printf '%-12s %16s %20s\n' "" "1 conn MB/s" "new conn/s (16)"
for n in "${names[@]}"; do printf '%-12s %16s %20s\n' "$n" "${bulk[$n]}" "${rate[$n]}"; done
echo
[ -n "${bulk[zqld-tunnel]:-}" ] || exit 0
ratio=$(awk -v x="${bulk[zqld-tunnel]}" -v y="$ossl_mb" 'BEGIN { printf "%.2f", x / y }')
echo "openssl speed -evp aes-256-cfb (16 KiB): $ossl_mb MB/s"
echo "tunnel / openssl: $ratio (target >= 0.50)"
awk -v r="$ratio" 'BEGIN { exit !(r >= 0.5) }' || { echo "MISSED: tunnel throughput"; exit 1; }
echo "target met"
