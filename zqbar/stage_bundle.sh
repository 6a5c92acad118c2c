# shellcheck shell=bash
# Sourced by zqbar/demo.sh and the desktop tests. stage_bundle <build folder> <folder>
# <account service host:port> [key=value ...] copies the built bundle into the folder with
# free loopback ports for the daemon in its mrv.plist, so that it never meets another zqld
# (the one scripts/run.sh starts, say), and with a zqld that asks that account service.
# The key=value pairs replace further mrv.plist values. Sets res (the copy's resource
# folder) and http, proxy and socks5 (the daemon's addresses).
stage_bundle() {
  local build=$1 dest=$2 account=$3
  shift 3
  cp -r "$build/zqbar.app" "$dest/zqbar.app" || return 1
  res=$dest/zqbar.app/Contents/Resources
  # The three sockets are open together, so the ports differ.
  read -r http proxy socks5 < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*("127.0.0.1:%d" % s.getsockname()[1] for s in socks))') || return 1
  python3 - "$res/mrv.plist" "http=$http" "proxy=$proxy" "socks5=$socks5" "$@" <<'PY' || return 1
import plistlib, sys
path = sys.argv[1]
with open(path, "rb") as f:
    config = plistlib.load(f)
for pair in sys.argv[2:]:
    key, value = pair.split("=", 1)
    config[key] = value
with open(path, "wb") as f:
    plistlib.dump(config, f)
PY
  # The agent starts zqld with the bundle's four arguments; this one adds -auth.
  mv "$res/zqld" "$res/zqld.real"
  printf '#!/bin/sh\nexec "$(dirname "$0")/zqld.real" "$@" -auth=%s\n' "$account" >"$res/zqld"
  chmod 755 "$res/zqld"
}
