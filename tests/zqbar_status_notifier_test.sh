#!/usr/bin/env bash
# zqbar-gtk's StatusNotifier item, the way most desktops show it: on a private session
# bus a watcher and host of the test's own (zqbar-status-host) takes the item, reads its
# menu through the exported com.canonical.dbusmenu (titles, check marks, the line
# submenu) and clicks through it, as a panel does; the daemon then takes the clicked line
# from the account stand-in. Set up by zqbar_desktop_lib.sh.
# Usage: tests/zqbar_status_notifier_test.sh <build folder>. Exit 77: skipped.
set -uo pipefail
. "$(dirname "$0")/zqbar_desktop_lib.sh"

if [ "${1:-}" != "--inner" ]; then
  desktop_outer "${1:-}" zqbar-status-notifier "" bin/zqbar-status-host
fi
desktop_inner "$2" "$3"

mkfifo "$out/panel"
"$build/bin/zqbar-status-host" <"$out/panel" >"$out/panel.out" 2>"$out/panel.err" &
pids+=($!)
exec 5>"$out/panel"
within 300 grep -q '^listening' "$out/panel.out" || fail "the watcher did not take its name"
start_bar

# What the panel reads over the bus, fresh.
panel() { dump_from 5 "$out/panel.out" '^sni: '; }
panel_shows() { panel | grep -qF -- "$1"; }
panel_expect() {
  within "${2:-300}" panel_shows "$1" || { panel >"$out/last-panel"; cat "$out/last-panel"; fail "the panel never saw: $1"; }
}
panel_menu_is() { [ "$(panel | menu_rows)" = "$1" ]; }
# Every click goes through the panel, as a person's would.
click() { echo "click $1" >&5; }
# Whether the account service was asked to grant line $1 (the daemon's access request).
granted() { grep -c "zq-account: GET /v0/access/$1/tok-desktop/" "$out/account.log"; }
granted_once() { [ "$(granted "$1")" = 1 ]; }

# Start-up runs the stand-ins synchronously first, which can take a while on a busy machine.
expect "tray: indicator image=logo2" 600
within 300 grep -q '^registered ' "$out/panel.out" || fail "no item registered with the watcher"
panel_expect "status=Active icon=logo2"

# Sign-in; then the panel's menu is the status menu, row for row, check marks included.
signed_in
within 300 panel_menu_is "$expected_menu" || fail "the panel's menu differs; it got:
$(panel | menu_rows)"

# A line clicked in the panel is taken into use: the daemon asks the account service for
# it, the check marks and the icon follow, and the notice comes.
click 香港
within 300 granted_once hk || fail "the account service was not asked for 香港: $(cat "$out/account.log")"
panel_expect "    item 香港 check=1 visible=1 sensitive=1"
panel_expect "item 选择加速线路 check=1"
panel_expect "status=Active icon=logo"
within 300 grep -qF 'notice: 提醒 | 线路【香港】启用成功!  | 详情,关闭' "$out/notices" ||
  fail "no line notice; the service got: $(cat "$out/notices")"

# Another line: the check mark moves to it.
click 东京
within 300 granted_once jp || fail "the account service was not asked for 东京: $(cat "$out/account.log")"
panel_expect "    item 东京 check=1 visible=1 sensitive=1"
panel_shows "    item 香港 check=0 visible=1 sensitive=1" || fail "香港 kept its check mark: $(panel)"
expect "    item 东京 check=1"

# The same line again releases it: no line is checked and the icon goes back.
click 东京
panel_expect "    item 东京 check=0 visible=1 sensitive=1"
panel_expect "status=Active icon=logo2"
granted_once jp || fail "a release asked the account service: $(cat "$out/account.log")"

click 退出
within 300 bash -c "! kill -0 $bar 2>/dev/null" || fail "zqbar-gtk did not quit"
echo "PASS: the StatusNotifier item's menu read and clicked over dbusmenu"
