#!/usr/bin/env bash
# Installs the peers and load generators, builds Ambrelle and the ceiling server in Release, and runs
# the load benchmark. Arguments go to run.py (see run.py --help); the table is printed on stdout.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DAMBRELLE_BENCH=ON -DAMBRELLE_TESTS=OFF -DAMBRELLE_WX=OFF >/dev/null
cmake --build build/bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target ambrelle ambrelle_ceiling ambrelle_no_deferred_accept >/dev/null
exec python3 bench/load/run.py --bin build/bench "$@"
