#!/usr/bin/env bash
# Cross-builds the Windows program on Linux with Debian's MinGW-w64 toolchain: build/windows/ambrelle.exe,
# one file with its runtime linked in, the console and headless parts (the desktop backend of
# Windows is built in a later step). Installs what it needs first. Warnings are errors here too.
#   bash scripts/build-windows.sh [cmake --build arguments, such as --target platform_tests]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
jobs=${AMBRELLE_JOBS:-$(nproc)}
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DAMBRELLE_WX=OFF -DAMBRELLE_WERROR=ON "-DAMBRELLE_TESTS=${AMBRELLE_WINDOWS_TESTS:-OFF}" >/dev/null
cmake --build build/windows -j"$jobs" "$@"
# Only DLLs that every Windows has: a missing runtime DLL would stop the program on a fresh PC.
allowed='^(advapi32|iphlpapi|kernel32|msvcrt|ole32|shell32|ws2_32|user32|gdi32|comctl32|rasapi32)\.dll$'
if [[ -f build/windows/ambrelle.exe ]]; then
  unexpected=$(x86_64-w64-mingw32-objdump -p build/windows/ambrelle.exe | sed -n 's/^\s*DLL Name: //p' |
               tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
  if [[ -n $unexpected ]]; then
    echo "build-windows: ambrelle.exe needs DLLs that Windows does not bring: $unexpected" >&2
    exit 1
  fi
fi
