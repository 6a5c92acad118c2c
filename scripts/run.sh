#!/usr/bin/env bash
# The main job: set-up, build, then a whole local road on loopback: the stand-in
# account service, a stand-in line, a small page server that every name asked of the
# line leads to, and zqld with the shipped document root. Stop everything with Ctrl-C.
# Extra arguments go to zqld.
#
#   account service  127.0.0.1:9400   (zq-account; client secret "demo-client-secret")
#   line             127.0.0.1:9401   stream cipher, 127.0.0.1:9402 tunnel (zq-line)
#   page server      127.0.0.1:9403   (python3 http.server; what the line reaches)
#   zqld             127.0.0.1:9678 API, 127.0.0.1:9578 SOCKS5, 127.0.0.1:9778 HTTP proxy
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build

if [ -z "${ZQLD_SECRET:-}" ]; then
  # The secret is a deployment setting shared with the lines; a local demo gets a fresh one.
  ZQLD_SECRET=$(openssl rand -hex 16)
  export ZQLD_SECRET
  echo "run: ZQLD_SECRET not set; using a random secret for this run" >&2
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh token per run, handed out by the account service's token call.
token="demo-$(openssl rand -hex 12)"
cat >"$work/account.json" <<JSON
{
  "secret": "demo-client-secret",
  "issue": "$token",
  "accounts": {
    "$token": {"lines": [
      {"code": "demo", "name": "本地演示线路", "addr": "127.0.0.1:9401", "cipher": "127.0.0.1:9402"}
    ]}
  }
}
JSON
mkdir "$work/site"
echo "hello from the far side of the line" >"$work/site/hello.txt"

/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/site" 9403 >/dev/null 2>&1 &
pids+=($!)
./build/bin/zq-account -listen 127.0.0.1:9400 -config "$work/account.json" &
pids+=($!)
./build/bin/zq-line -listen 127.0.0.1:9401 -tunnel 127.0.0.1:9402 -token "$token" -map 127.0.0.1:9403 &
pids+=($!)
sleep 0.3
echo "run: sign in with curl as README.md shows (client secret demo-client-secret)" >&2
./build/bin/zqld -auth 127.0.0.1:9400 -root "$PWD/build/docroot" "$@" &
pids+=($!)
wait "${pids[-1]}"
