#!/usr/bin/env bash
# zqbar-gtk on a desktop of its own: an Xvfb display, an XEmbed tray host (trayer), a
# session bus with a stand-in notification service, the account stand-in and the real
# daemon, all on loopback. Drives the tray menu through the app's control lines, reads the
# widgets back as GTK holds them and leaves screenshots in <build>/zqbar-desktop/.
# Usage: tests/zqbar_desktop_test.sh <build folder>. Exit 77: skipped.
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
  for tool in Xvfb trayer dbus-run-session xdotool xwd xwininfo xwdtopnm pnmtopng timeout; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
  done
  for f in bin/zqbar-gtk bin/zqbar-notice-listener bin/zq-account bin/launchctl zqbar.app; do
    [ -e "$build/$f" ] || { echo "SKIP: $build/$f is not built"; exit 77; }
  done
  out=$build/zqbar-desktop
  rm -rf "$out"
  mkdir -p "$out"
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$out/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$out/display" ]; then
    kill "$xvfb" 2>/dev/null
    echo "SKIP: no X server could be started (see $out/xvfb.log)"
    exit 77
  fi
  export DISPLAY=:$(tr -d '\n' <"$out/display")
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME ZQBAR_RESOURCES
  # The bound is on the inner script itself, so that its own clean-up runs.
  dbus-run-session -- timeout -k 5 150 "$0" --inner "$build" "$out"
  rc=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  [ $rc -eq 124 ] && echo "FAIL: timed out"
  exit $rc
fi

build=$2
out=$3
pids=()
fail() {
  echo "FAIL: $*"
  [ -f "$out/zqbar.out" ] && { echo "--- zqbar-gtk's answers"; tail -60 "$out/zqbar.out"; }
  [ -f "$out/zqbar.err" ] && { echo "--- zqbar-gtk's log"; tail -30 "$out/zqbar.err"; }
  exit 1
}
cleanup() {
  exec 4>&- 2>/dev/null
  [ -n "${agent:-}" ] && [ -e "$agent" ] && LAUNCHCTL_STATE_DIR=$out/launchd HOME=$home "$build/bin/launchctl" unload "$agent"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 143' TERM INT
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
# Whether the app's answers hold more than $2 lines that start with $1.
answered() { [ "$(grep -c "$1" "$out/zqbar.out")" -gt "$2" ]; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$build/bin/zqbar-notice-listener" >"$out/notices" 2>&1 &
pids+=($!)
within 50 grep -q '^listening' "$out/notices" || fail "the notification stand-in did not take its name"
trayer --edge top --align right --widthtype request --height 32 --transparent false --SetDockType true \
  >"$out/trayer.log" 2>&1 &
pids+=($!)

home=$out/home
mkdir -p "$home"
cat >"$out/account.json" <<'JSON'
{"secret": "desktop-secret", "issue": "tok-desktop", "accounts": {"tok-desktop": {"lines": [
  {"code": "jp", "name": "东京", "addr": "127.0.0.1:1", "cipher": "127.0.0.1:2"},
  {"code": "hk", "name": "香港", "addr": "127.0.0.1:3", "cipher": "127.0.0.1:4"}]}}}
JSON
"$build/bin/zq-account" -listen 127.0.0.1:0 -config "$out/account.json" 2>"$out/account.log" &
pids+=($!)
within 50 grep -q 'account: listening on ' "$out/account.log" || fail "zq-account did not start"
account=$(sed -n 's/.*account: listening on \(.*\)$/\1/p' "$out/account.log")

# A copy of the bundle with free ports; its zqld is the real one with the stand-in's -auth.
cp -r "$build/zqbar.app" "$out/zqbar.app"
res=$out/zqbar.app/Contents/Resources
http=127.0.0.1:$(free_port)
cat >"$res/mrv.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>http</key><string>$http</string><key>proxy</key><string>127.0.0.1:$(free_port)</string>
<key>socks5</key><string>127.0.0.1:$(free_port)</string><key>version</key><string>1.2.1</string>
<key>account</key><string>desktop</string><key>site</key><string>http://www.zq.test</string>
<key>secret</key><string>desktop-secret</string>
</dict></plist>
PLIST
mv "$res/zqld" "$res/zqld.real"
printf '#!/bin/sh\nexec "$(dirname "$0")/zqld.real" "$@" -auth=%s\n' "$account" >"$res/zqld"
chmod 755 "$res/zqld"
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$out/opened" >"$out/opener"
chmod 755 "$out/opener"
agent=$home/.local/share/LaunchAgents/com.morvane.zqld.plist

mkfifo "$out/control"
HOME=$home ZQBAR_RESOURCES=$res ZQBAR_HELPER=$out/tools/mrvhelper ZQBAR_LAUNCHCTL=$build/bin/launchctl \
  ZQBAR_ACCOUNT_URL=http://$account ZQBAR_OPENER=$out/opener MRVHELPER_STATE=$out/proxy-state \
  LAUNCHCTL_STATE_DIR=$out/launchd ZQLD_SECRET=0123456789abcdef0123456789abcdef ZQBAR_GTK_CONTROL=stdin \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$build/bin/zqbar-gtk" <"$out/control" >"$out/zqbar.out" 2>"$out/zqbar.err" &
bar=$!
pids+=($bar)
exec 4>"$out/control"

send() { echo "$1" >&4; }
# The last widget dump, fresh from the app.
dump() {
  local before
  before=$(grep -c '^== end' "$out/zqbar.out")
  send dump
  within 30 answered '^== end' "$before" || return 1
  awk '/^tray: /{block=""} {block=block $0 "\n"} END{printf "%s", block}' "$out/zqbar.out"
}
shows() { dump | grep -qF -- "$1"; }
expect() { within "${2:-100}" shows "$1" || { dump >"$out/last-dump"; cat "$out/last-dump"; fail "never saw: $1"; }; }
lacks() { ! dump | grep -qF -- "$1" || fail "still saw: $1"; }
# Runs a script in the shown page and prints its result.
js() {
  local before
  before=$(grep -c '^js' "$out/zqbar.out")
  send "js $1"
  within 50 answered '^js' "$before" || return 1
  grep '^js' "$out/zqbar.out" | tail -1
}
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/$1.png" && [ -s "$out/$1.png" ] || fail "no screenshot $1"; }

# Start-up: the icon sits in the tray host, and sign-in through the daemon brings the
# lines and the check marks of an enabled, healthy service in auto-detect mode.
expect "tray: xembed embedded=1 image=logo2" 150
# A sign-in that came before the daemon listened ends in the prompt notice; clicking the
# enable item, as the notice asks, signs in again.
prompts=0
for _ in $(seq 200); do
  shows "item 启用加速服务 check=1 visible=1 sensitive=1" && break
  n=$(grep -c '^notice: 提醒 | 请点击菜单(启用加速服务)开始加速。 | 详情,关闭$' "$out/notices")
  if [ "$n" -gt "$prompts" ]; then
    prompts=$n
    send "click 启用加速服务"
  fi
  sleep 0.1
done
expect "item 启用加速服务 check=1 visible=1 sensitive=1" 10
expected_menu="menu: open=0 loop=default
item 启用加速服务 check=1 visible=1 sensitive=1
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
menu=$(dump | sed -n '/^menu: /,/^window\|^== end/p' | grep -v '^window\|^== end')
[ "$menu" = "$expected_menu" ] || fail "menu rows differ; got:
$menu"
xwininfo -root -tree | grep -q '"zqbar"\|trayer' || fail "no tray windows on the display"

# The open menu, drawn.
send popup
expect "menu: open=1 loop=tracking" 50
sleep 0.5
shot menu

# Picking a line switches it on in the daemon: its check, the line item's check, the
# "logo" image and a notice with both buttons at the notification service.
send "click 香港"
expect "menu: open=0 loop=default"
expect "    item 香港 check=1" 100
expect "item 选择加速线路 check=1"
expect "tray: xembed embedded=1 image=logo"
within 50 grep -qF 'notice: 提醒 | 线路【香港】启用成功!  | 详情,关闭' "$out/notices" ||
  fail "no line notice; the service got: $(cat "$out/notices")"

# Modes and launch at login follow clicks.
send "click 白名单模式:快"
expect "item 白名单模式:快 check=1"
expect "item 自检测模式:慢 check=0"
send "click 开机启动"
expect "item 开机启动 check=0"

# The web pages go to the opener.
send "click 关于Morvane 1.2.1"
send "click 账号: desktop"
within 50 grep -qx 'http://www.zq.test/release' "$out/opened" || fail "about opened: $(cat "$out/opened" 2>/dev/null)"
within 50 grep -qx 'http://www.zq.test/account/desktop-secret/tok-desktop' "$out/opened" ||
  fail "account opened: $(cat "$out/opened" 2>/dev/null)"

# The whitelist window loads the daemon's page once; Ctrl-W hides it and the next show
# has the same page without a second request.
send "click 加速白名单"
expect "window 加速白名单 visible=1" 50
expect "uri=http://$http/ loading=0 loads=1 page=加速白名单" 150
sleep 1
shot whitelist
xwininfo -root -tree | grep -qF '"加速白名单"' || fail "the window is not on the display"
# Keys typed on the display: the edit shortcuts act on the page's field, plain typing
# reaches it, unmapped Ctrl keys are dropped. Each row: the keys, then the field's text.
win=$(xdotool search --name '^加速白名单$' | head -1)
[ -n "$win" ] || fail "no window named 加速白名单"
xdotool windowfocus --sync "$win" || fail "the window cannot take the focus"
field='document.getElementById("domain")'
ready=$(js "$field.focus(); $field.value = \"ab\"; $field.setSelectionRange(2, 2); \"ready\"")
[ "$ready" = "js: ready" ] || fail "the page's field cannot be reached: $ready"
while read -r keys text; do
  xdotool key --delay 30 ${keys//,/ }
  got=$(js "\"[\" + $field.value + \"]\"")
  [ "$got" = "js: [$text]" ] || fail "after $keys the field holds $got, not [$text]"
done <<'ROWS'
ctrl+a,ctrl+x
ctrl+v ab
ctrl+v abab
ctrl+a,ctrl+c,ctrl+v,ctrl+v abababab
ctrl+z abab
ctrl+shift+z abababab
ctrl+alt+x,ctrl+alt+a abababab
c,d ababababcd
ROWS
xdotool key ctrl+shift+w ctrl+alt+w
expect "window 加速白名单 visible=1 "
xdotool key ctrl+w
expect "window 加速白名单 visible=0"
send "click 加速白名单"
expect "window 加速白名单 visible=1 "
expect "uri=http://$http/ loading=0 loads=1 page=加速白名单"
[ "$(grep -c 'key down w flags=0x100000' "$out/zqbar.err")" = 1 ] || fail "Ctrl-W was not seen once"
grep -q 'key down W flags=0x120000' "$out/zqbar.err" || fail "Ctrl-Shift-W was not seen"

send "click 退出"
within 100 bash -c "! kill -0 $bar 2>/dev/null" || fail "zqbar-gtk did not quit"
echo "PASS: screenshots in $out (menu.png, whitelist.png)"
