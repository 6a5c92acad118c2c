#!/usr/bin/env bash
# Runs zqbar with its terminal front end against the stand-ins, all on loopback, in a
# scratch folder: zq-account with two sample lines, launchctl and mrvhelper from the build.
# Type an item's title (启用加速服务, 香港, 加速白名单, 退出 ...) or "key cmd+w" and press
# Enter. Usage: zqbar/demo.sh [build folder], after building that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
for f in bin/zq-account bin/launchctl bin/mrvhelper zqbar.app/Contents/MacOS/zqbar; do
  [ -e "$build/$f" ] || { echo "demo: $build/$f is missing; build first" >&2; exit 1; }
done

demo=$(mktemp -d /tmp/zqbar-demo.XXXXXX)
secret=$(sed -n '/<key>secret<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$build/zqbar.app/Contents/Resources/mrv.plist")
cat >"$demo/account.json" <<JSON
{"secret": "$secret", "issue": "demo-token", "accounts": {"demo-token": {"lines": [
  {"code": "jp", "name": "东京", "addr": "127.0.0.1:9001", "cipher": "127.0.0.1:9002"},
  {"code": "hk", "name": "香港", "addr": "127.0.0.1:9003", "cipher": "127.0.0.1:9004"}]}}}
JSON

"$build/bin/zq-account" -listen 127.0.0.1:0 -config "$demo/account.json" 2>"$demo/account.log" &
account_pid=$!
export HOME=$demo/home LAUNCHCTL_STATE_DIR=$demo/launchd MRVHELPER_STATE=$demo/proxy-state
agent=$HOME/.local/share/LaunchAgents/com.morvane.zqld.plist
cleanup() {
  [ -e "$agent" ] && "$build/bin/launchctl" unload "$agent" 2>/dev/null || true
  kill "$account_pid" 2>/dev/null || true
  echo "demo: files kept in $demo (daemon log: /tmp/zqld.log; proxy settings: $MRVHELPER_STATE)" >&2
}
trap cleanup EXIT
for _ in $(seq 100); do
  # The log may not exist yet: the service starts in the background.
  addr=$(sed -n 's/.*account: listening on \(.*\)$/\1/p' "$demo/account.log" 2>/dev/null || true)
  [ -n "$addr" ] && break
  sleep 0.05
done
[ -n "$addr" ] || { echo "demo: zq-account did not start" >&2; exit 1; }

# A copy of the bundle on free ports, whose zqld asks the stand-in account service.
. zqbar/stage_bundle.sh
stage_bundle "$build" "$demo" "$addr"

export ZQBAR_HELPER=$demo/tools/mrvhelper ZQBAR_LAUNCHCTL=$build/bin/launchctl ZQBAR_ACCOUNT_URL=http://$addr
export ZQBAR_OPENER=${ZQBAR_OPENER:-/bin/echo}
if [ -z "${ZQLD_SECRET:-}" ]; then
  ZQLD_SECRET=$(openssl rand -hex 16)
  export ZQLD_SECRET
fi
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS
echo "demo: account service on $addr; the daemon starts on API $http, HTTP proxy $proxy, SOCKS5 $socks5" >&2
echo "demo: a first sign-in can come before the daemon listens; when the notice asks, type 启用加速服务" >&2
"$demo/zqbar.app/Contents/MacOS/zqbar"
