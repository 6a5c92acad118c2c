#!/usr/bin/env bash
# mrvhelper: the system-proxy tool that zqbar runs. It points the desktop's proxy
# settings (GNOME's, through gsettings) at the daemon when a desktop session is present,
# and always appends the setting to its state file, whose last line is the current one.
set -u

version=1.2.1
state=${MRVHELPER_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/mrvhelper/proxy}

usage() {
  echo "usage: mrvhelper -v | off | global host:port | auto url" >&2
  exit 2
}

desktop() {
  command -v gsettings >/dev/null 2>&1 && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
}

record() {
  mkdir -p "$(dirname "$state")" && printf '%s\n' "$*" >>"$state"
}

case "${1:-}" in
  -v)
    # Exactly the version, without a newline: the app compares the whole output.
    printf '%s' "$version"
    ;;
  off)
    [ $# -eq 1 ] || usage
    if desktop; then gsettings set org.gnome.system.proxy mode 'none'; fi
    record off
    ;;
  global)
    [ $# -eq 2 ] || usage
    host=${2%:*}
    port=${2##*:}
    case $port in '' | *[!0-9]*) usage ;; esac
    if desktop; then
      gsettings set org.gnome.system.proxy.socks host "$host"
      gsettings set org.gnome.system.proxy.socks port "$port"
      gsettings set org.gnome.system.proxy mode 'manual'
    fi
    record global "$2"
    ;;
  auto)
    [ $# -eq 2 ] || usage
    if desktop; then
      gsettings set org.gnome.system.proxy autoconfig-url "$2"
      gsettings set org.gnome.system.proxy mode 'auto'
    fi
    record auto "$2"
    ;;
  *)
    usage
    ;;
esac
