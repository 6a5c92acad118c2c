# shellcheck shell=bash
# The desktop tests' shared set-up, sourced by tests/zqbar_desktop_test.sh (XEmbed tray)
# and tests/zqbar_status_notifier_test.sh (StatusNotifier item): an Xvfb display, a
# private session bus with a stand-in notification service, the account stand-in and the
# real daemon from a copy of the bundle on free ports, all on loopback, and zqbar-gtk
# driven through its control lines.

# In the outer call: checks what the test needs, starts the display and the bus, runs the
# calling script again with --inner <build> <out> under a time bound, and exits with its
# status; 77 (skipped) when something is missing or no display or bus can be started.
# desktop_outer <build folder> <name of the output folder> <extra tools> <extra built files>
desktop_outer() {
  local build out tool f
  build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
  for tool in Xvfb dbus-daemon timeout python3 ${3:-}; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
  done
  for f in bin/zqbar-gtk bin/zqbar-notice-listener bin/zq-account bin/launchctl zqbar.app ${4:-}; do
    [ -e "$build/$f" ] || { echo "SKIP: $build/$f is not built"; exit 77; }
  done
  out=$build/$2
  rm -rf "$out"
  mkdir -p "$out"
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
  local xvfb=$!
  wait_for_file "$out/display" "$xvfb"
  if [ ! -s "$out/display" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    echo "SKIP: no X server could be started (see $out/xvfb.log)"
    exit 77
  fi
  # A bus of the test's own: no services are started on demand, so nothing but what the
  # test runs answers on it.
  cat >"$out/bus.conf" <<'CONF'
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$out/bus.conf" --nofork --nopidfile --print-address=3 3>"$out/bus-address" \
    2>"$out/bus.log" &
  local bus=$!
  wait_for_file "$out/bus-address" "$bus"
  if [ ! -s "$out/bus-address" ]; then
    kill "$xvfb" "$bus" 2>/dev/null
    wait "$xvfb" "$bus" 2>/dev/null
    echo "SKIP: no session bus could be started (see $out/bus.log)"
    exit 77
  fi
  export DISPLAY=:$(tr -d '\n' <"$out/display")
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$out/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
  unset WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME ZQBAR_RESOURCES
  # The bound is on the inner script itself, so that its own clean-up runs.
  timeout -k 5 150 "$0" --inner "$build" "$out"
  local rc=$?
  kill "$xvfb" "$bus" 2>/dev/null
  wait "$xvfb" "$bus" 2>/dev/null
  [ $rc -eq 124 ] && echo "FAIL: timed out"
  exit $rc
}

# Waits up to five seconds for the file to fill while process $2 lives.
wait_for_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return
    kill -0 "$2" 2>/dev/null || return
    sleep 0.05
  done
}

# In the inner call: the notification stand-in, the account stand-in (which logs each
# request) and the staged bundle. desktop_inner <build> <out>.
desktop_inner() {
  build=$1
  out=$2
  pids=()
  trap desktop_cleanup EXIT
  trap 'exit 143' TERM INT
  "$build/bin/zqbar-notice-listener" >"$out/notices" 2>&1 &
  pids+=($!)
  within 300 grep -q '^listening' "$out/notices" || fail "the notification stand-in did not take its name"

  home=$out/home
  mkdir -p "$home"
  cat >"$out/account.json" <<'JSON'
{"secret": "desktop-secret", "issue": "tok-desktop", "accounts": {"tok-desktop": {"lines": [
  {"code": "jp", "name": "东京", "addr": "127.0.0.1:1", "cipher": "127.0.0.1:2"},
  {"code": "hk", "name": "香港", "addr": "127.0.0.1:3", "cipher": "127.0.0.1:4"}]}}}
JSON
  "$build/bin/zq-account" -listen 127.0.0.1:0 -config "$out/account.json" -log 2>"$out/account.log" &
  pids+=($!)
  within 300 grep -q 'account: listening on ' "$out/account.log" || fail "zq-account did not start"
  account=$(sed -n 's/.*account: listening on \(.*\)$/\1/p' "$out/account.log")

  . "$(dirname "${BASH_SOURCE[0]}")/../zqbar/stage_bundle.sh"
  stage_bundle "$build" "$out" "$account" version=1.2.1 account=desktop site=http://www.zq.test \
    secret=desktop-secret || fail "the bundle could not be staged"
  printf '#!/bin/sh\necho "$@" >>"%s"\n' "$out/opened" >"$out/opener"
  chmod 755 "$out/opener"
  agent=$home/.local/share/LaunchAgents/com.morvane.zqld.plist
}

fail() {
  echo "FAIL: $*"
  [ -f "$out/zqbar.out" ] && { echo "--- zqbar-gtk's answers"; tail -60 "$out/zqbar.out"; }
  [ -f "$out/zqbar.err" ] && { echo "--- zqbar-gtk's log"; tail -30 "$out/zqbar.err"; }
  exit 1
}

desktop_cleanup() {
  exec 4>&- 5>&- 2>/dev/null
  [ -n "${agent:-}" ] && [ -e "$agent" ] && LAUNCHCTL_STATE_DIR=$out/launchd HOME=$home "$build/bin/launchctl" unload "$agent"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}

# Waits up to $1 tenths of a second for the command after it to succeed.
within() {
  local n=$1
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# Starts zqbar-gtk on the staged bundle; its control lines go in on fd 4.
start_bar() {
  mkfifo "$out/control"
  HOME=$home ZQBAR_RESOURCES=$res ZQBAR_HELPER=$out/tools/mrvhelper ZQBAR_LAUNCHCTL=$build/bin/launchctl \
    ZQBAR_ACCOUNT_URL=http://$account ZQBAR_OPENER=$out/opener MRVHELPER_STATE=$out/proxy-state \
    LAUNCHCTL_STATE_DIR=$out/launchd ZQLD_SECRET=0123456789abcdef0123456789abcdef ZQBAR_GTK_CONTROL=stdin \
    GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    "$build/bin/zqbar-gtk" <"$out/control" >"$out/zqbar.out" 2>"$out/zqbar.err" &
  bar=$!
  pids+=($bar)
  exec 4>"$out/control"
}

send() { echo "$1" >&4; }
# Whether the file holds more than $3 lines that match $2.
more_than() { [ "$(grep -c -- "$2" "$1")" -gt "$3" ]; }

# Asks a driven program for a dump and prints its newest one: dump_from <fd> <answers
# file> <pattern of a dump's first line>.
dump_from() {
  local before
  before=$(grep -c '^== end' "$2")
  echo dump >&"$1"
  within 100 more_than "$2" '^== end' "$before" || return 1
  awk -v first="$3" '$0 ~ first {block=""} {block=block $0 "\n"} END{printf "%s", block}' "$2"
}
# The last widget dump, fresh from the app.
dump() { dump_from 4 "$out/zqbar.out" '^tray: '; }
shows() { dump | grep -qF -- "$1"; }
expect() { within "${2:-300}" shows "$1" || { dump >"$out/last-dump"; cat "$out/last-dump"; fail "never saw: $1"; }; }

# Clicks an item of the status menu; a test may click through another way.
click() { send "click $1"; }

# The menu after sign-in: an enabled, healthy service in auto-detect mode, both lines.
expected_menu="item 启用加速服务 check=1 visible=1 sensitive=1
----
item 自检测模式:慢 check=1 visible=1 sensitive=1
item 白名单模式:快 check=0 visible=1 sensitive=1
----
item 加速白名单 check=0 visible=1 sensitive=1
item 选择加速线路 check=0 visible=1 sensitive=1
    item 香港 check=0 visible=1 sensitive=1
    item 东京 check=0 visible=1 sensitive=1
----
item 开机启动 check=1 visible=1 sensitive=1
item 退出 check=0 visible=1 sensitive=1
----
item 关于Morvane 1.2.1 check=0 visible=1 sensitive=1
item 账号: desktop check=0 visible=1 sensitive=1"

# Waits for sign-in through the daemon to check the enable item. A sign-in that came
# before the daemon listened ends in the prompt notice; clicking the enable item, as the
# notice asks, signs in again.
signed_in() {
  local prompts=0 n
  for _ in $(seq 200); do
    shows "item 启用加速服务 check=1 visible=1 sensitive=1" && break
    n=$(grep -c '^notice: 提醒 | 请点击菜单(启用加速服务)开始加速。 | 详情,关闭$' "$out/notices")
    if [ "$n" -gt "$prompts" ]; then
      prompts=$n
      click 启用加速服务
    fi
    sleep 0.1
  done
  expect "item 启用加速服务 check=1 visible=1 sensitive=1" 10
}

# The menu rows of a dump, without its other lines.
menu_rows() { grep -E '^ *(item |----)'; }
