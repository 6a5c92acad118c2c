#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libboost1.81-dev
  libssl-dev openssl
  libgeoip-dev geoip-database
  libcurl4-openssl-dev curl
  libc-ares-dev
  nlohmann-json3-dev libkainjow-mustache-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 iproute2 util-linux procps
  microsocks
  wrk nginx-light chromium python3-pacparser tinyproxy
  libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libwebkit2gtk-4.1-dev xvfb dbus-daemon trayer fonts-noto-cjk x11-apps netpbm xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
