#!/usr/bin/env bash
# Builds Ambrelle and runs it: the desktop program when a display is present, console mode otherwise.
# With no settings yet it serves the bundled sample website on a free port.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DAMBRELLE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target ambrelle
exec build/release/ambrelle "$@"
