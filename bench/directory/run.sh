#!/usr/bin/env bash
# Load benchmark of ambrelle-directory: public-address redirects and links per second at 64 clients,
# on SQLite and on a throw-away PostgreSQL cluster, against nginx answering a fixed 302 (the
# ceiling of a redirect on this machine). Arguments go to run.py (--help); the table goes to stdout.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh bench
cmake -S . -B build/bench-directory -DCMAKE_BUILD_TYPE=Release -DAMBRELLE_TESTS=OFF -DAMBRELLE_WX=OFF >/dev/null
cmake --build build/bench-directory -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ambrelle-directory >/dev/null
exec python3 bench/directory/run.py --binary build/bench-directory/src/directory/ambrelle-directory "$@"
