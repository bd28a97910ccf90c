#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need, when it is missing.
# Usage: scripts/install-deps.sh [build|test|bench]   (each level includes the previous ones)
set -euo pipefail
level=${1:-build}

packages=(build-essential cmake pkg-config libwxgtk3.2-dev
          libmicrohttpd-dev libsqlite3-dev libpq-dev libsodium-dev libcrypt-dev)
if [[ $level == test || $level == bench ]]; then
  packages+=(googletest libgtest-dev libcrypt-dev clang libclang-rt-dev xvfb xauth trayer tzdata
             xdotool perl python3 php-cgi curl openssl
             chromium wget goaccess fail2ban desktop-file-utils lintian help2man dpkg-dev
             postgresql imagemagick)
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
