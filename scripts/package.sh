#!/usr/bin/env bash
# Builds the Debian package of Ambrelle (build/package/ambrelle_1.05_<arch>.deb) and checks it and
# its desktop entry with desktop-file-validate and lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
dir=${1:-build/package}
# Hardened as Debian builds its packages.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRELLE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$dir" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/ambrelle_1.05_*.deb)
desktop-file-validate resources/desktop/ambrelle.desktop
lintian --fail-on error,warning "$deb"
echo "$deb"
