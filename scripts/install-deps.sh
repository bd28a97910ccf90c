#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need, when it is missing.
# Usage: scripts/install-deps.sh [build|test|bench|windows]   (each of the first three includes the
# previous ones; windows adds the cross compiler and Wine to build)
set -euo pipefail
level=${1:-build}

packages=(build-essential cmake pkg-config libwxgtk3.2-dev libgtk-3-dev libx11-dev
          libmicrohttpd-dev libsqlite3-dev libpq-dev libsodium-dev libcrypt-dev libssl-dev
          libcurl4-openssl-dev nlohmann-json3-dev libminiupnpc-dev libnatpmp-dev)
if [[ $level == test || $level == bench ]]; then
  packages+=(googletest libgtest-dev libcrypt-dev clang libclang-rt-dev xvfb xauth trayer tzdata
             xdotool x11-utils openbox perl python3 python3-gi dbus-daemon php-cgi curl openssl
             chromium wget goaccess fail2ban desktop-file-utils lintian help2man dpkg-dev
             postgresql imagemagick pebble miniupnpd-nftables nftables iproute2)
fi
if [[ $level == windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 googletest curl)
fi
if [[ $level == bench ]]; then
  packages+=(libbenchmark-dev wrk apache2-utils nginx-light lighttpd h2o strace fcgiwrap)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
