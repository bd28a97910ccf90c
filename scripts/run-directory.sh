#!/usr/bin/env bash
# Installs what is missing, builds the directory service in Release and runs it in the foreground.
# Without options it listens on port 8000 of every address, keeps its data (database and key) in
# ${XDG_DATA_HOME:-~/.local/share}/ambrelle-directory/ and serves the help pages of resources/help/.
# Every option of ambrelle-directory can be given (docs/directory.md); later ones win.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DAMBRELLE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ambrelle-directory >/dev/null
data=${XDG_DATA_HOME:-$HOME/.local/share}/ambrelle-directory
mkdir -p "$data"
exec build/release/src/directory/ambrelle-directory --port 8000 --database "$data/directory.sqlite" \
  --help-dir "$PWD/resources/help" "$@"
