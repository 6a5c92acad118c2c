#!/usr/bin/env bash
# zqbar-gtk on a desktop of its own: an Xvfb display, an XEmbed tray host (trayer), a
# private session bus with a stand-in notification service, the account stand-in and the
# real daemon, all on loopback (set up by zqbar_desktop_lib.sh). Drives the tray menu through the app's control lines, reads the
# widgets back as GTK holds them and leaves screenshots in <build>/zqbar-desktop/.
# Usage: tests/zqbar_desktop_test.sh <build folder>. Exit 77: skipped.
set -uo pipefail
. "$(dirname "$0")/zqbar_desktop_lib.sh"

if [ "${1:-}" != "--inner" ]; then
  desktop_outer "${1:-}" zqbar-desktop "trayer xdotool xwd xwininfo xwdtopnm pnmtopng"
fi
desktop_inner "$2" "$3"

trayer --edge top --align right --widthtype request --height 32 --transparent false --SetDockType true \
  >"$out/trayer.log" 2>&1 &
pids+=($!)
start_bar

# Runs a script in the shown page and prints its result.
js() {
  local before
  before=$(grep -c '^js' "$out/zqbar.out")
  send "js $1"
  within 50 more_than "$out/zqbar.out" '^js' "$before" || return 1
  grep '^js' "$out/zqbar.out" | tail -1
}
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/$1.png" && [ -s "$out/$1.png" ] || fail "no screenshot $1"; }

# Start-up: the icon sits in the tray host, and sign-in through the daemon brings the
# lines and the check marks of an enabled, healthy service in auto-detect mode.
expect "tray: xembed embedded=1 image=logo2" 150
signed_in
expect "menu: open=0 loop=default" 10
menu=$(dump | menu_rows)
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
