#!/usr/bin/env bash
# Requests per second of zqld's local API, measured with wrk at 64 connections on
# loopback, beside nginx serving static files of the same sizes in the same run:
#   /v0/appid                      vs  nginx, a file the size of its answer
#   /proxy.pac (10,000 names)      vs  nginx, a file the size of the rendered script
#
#   scripts/bench-api.sh [build dir (default build-rel, built when needed)] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
seconds=${2:-10}
if [ ! -x "$build/bin/zqld" ] || [ ! -e "$build/docroot/GeoIP.dat" ]; then
  ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
for tool in wrk /usr/sbin/nginx curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "bench-api: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The daemon's document root: the shipped files and ten thousand listed names.
mkdir "$work/root"
cp "$build/docroot/pac.js" "$build/docroot/index.html" "$work/root/"
for i in $(seq 0 9999); do printf 'name%d.bench.test,' "$i"; done >"$work/root/blocks.txt"

api=127.0.0.1:$(free_port)
ZQLD_SECRET=$(openssl rand -hex 16) "$build/bin/zqld" -root "$work/root" -geo "$PWD/$build/docroot/GeoIP.dat" \
  -http "$api" -proxy 127.0.0.1:0 -sock 127.0.0.1:0 -auth 127.0.0.1:1 -update 0 2>"$work/zqld.log" &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://$api/v0/appid" >/dev/null 2>&1 && break; sleep 0.1; done

# nginx's files: the same bytes as the daemon's answers.
mkdir "$work/www" "$work/nginx"
# nginx's workers may run as another user.
chmod 755 "$work" "$work/www"
curl -sf "http://$api/v0/appid" >"$work/www/appid.json"
curl -sf "http://$api/proxy.pac" >"$work/www/proxy.pac"
static=127.0.0.1:$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { application/json json; application/javascript pac; }
  server {
    listen $static;
    root $work/www;
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://$static/appid.json" >/dev/null 2>&1 && break; sleep 0.1; done

# Every answer must be a 200 of the expected size, or the rate means nothing.
check() {
  local got
  got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$1")
  [ "$got" = "200 $2" ] || { echo "bench-api: $1 answered '$got', wanted '200 $2'" >&2; exit 1; }
}
rate() {
  local out
  out=$(wrk -t4 -c64 -d"${seconds}s" "$1")
  if grep -q 'Non-2xx' <<<"$out"; then echo "bench-api: $1 gave non-2xx answers" >&2; exit 1; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

appid_size=$(stat -c %s "$work/www/appid.json")
pac_size=$(stat -c %s "$work/www/proxy.pac")
check "http://$api/v0/appid" "$appid_size"
check "http://$static/appid.json" "$appid_size"
check "http://$api/proxy.pac" "$pac_size"
check "http://$static/proxy.pac" "$pac_size"
zqld_appid=$(rate "http://$api/v0/appid")
nginx_appid=$(rate "http://$static/appid.json")
zqld_pac=$(rate "http://$api/proxy.pac")
nginx_pac=$(rate "http://$static/proxy.pac")

printf '%-34s %12s %12s %8s\n' "request (wrk -t4 -c64, ${seconds}s)" "zqld req/s" "nginx req/s" "ratio"
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * a / b }'; }
printf '%-34s %12s %12s %8s\n' "/v0/appid (${appid_size} B)" "$zqld_appid" "$nginx_appid" \
  "$(percent "$zqld_appid" "$nginx_appid")"
printf '%-34s %12s %12s %8s\n' "/proxy.pac, 10000 names (${pac_size} B)" "$zqld_pac" "$nginx_pac" \
  "$(percent "$zqld_pac" "$nginx_pac")"
