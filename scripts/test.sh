#!/usr/bin/env bash
# Builds and runs every test: the layering check, a Release build with GCC (the build users run),
# then an AddressSanitizer + UndefinedBehaviorSanitizer build with clang, whose libraries also carry
# the fuzzers' coverage feedback so that every fuzz target runs from that same build for a short
# fixed time (AMBRELLE_FUZZ_SECONDS, default 15), then the threaded test programs under
# ThreadSanitizer, also with clang. Every build treats warnings as errors, so both compilers' warnings are met.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# AMBRELLE_JOBS caps the parallel builds and tests on a shared machine.
jobs=${AMBRELLE_JOBS:-$(nproc)}
# Most tests spend their time waiting on sockets, child processes and time-outs, so on a small
# machine twice as many tests as cores run at once (up to 4); from 4 cores on, one per core.
test_jobs=$(( jobs >= 4 ? jobs : (2 * jobs < 4 ? 2 * jobs : 4) ))

# ctest starts the tests it knows to be long first, so that they do not all end up at the tail of a
# parallel run; on a fresh build it knows them from tests/test_costs.txt (seconds, in ctest's own
# cost file format), afterwards from its own measurements.
run_tests() {
  local dir=$1
  mkdir -p "$dir/Testing/Temporary"
  [[ -e $dir/Testing/Temporary/CTestCostData.txt ]] || cp tests/test_costs.txt "$dir/Testing/Temporary/CTestCostData.txt"
  (cd "$dir" && ctest --output-on-failure -j"$test_jobs" --timeout 600)
}

# A build folder configured earlier with another compiler is made afresh: cmake keeps the compiler
# it first found, whatever CC and CXX say now.
forget_build_of_other_compiler() {
  local dir=$1 compiler=$2
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$compiler\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  run_tests "$dir"
}

echo "== layering ==" >&2
# System headers only in src/platform/posix/, src/platform/win32/ and the toolkit's backend, toolkit headers only in src/ui/wx/,
# each folder includes only its own floor and those below it, no include circle, no circle between
# units (a .cpp and its header).
python3 scripts/check_layers.py

echo "== release build, and the Windows build beside it ==" >&2
# The Windows program and its test program are cross-built while the Linux release build runs; the
# release stage's wine_tests run them under Wine, so the Windows tests add no stage of their own.
windows_log=build/windows-build.log
mkdir -p build
AMBRELLE_WINDOWS_TESTS=ON AMBRELLE_JOBS=$(( jobs > 2 ? jobs / 2 : 1 )) \
  bash scripts/build-windows.sh --target ambrelle windows_tests cgi_interpreter windows_desktop_tests >"$windows_log" 2>&1 &
windows_build=$!
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DAMBRELLE_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
if ! wait "$windows_build"; then
  cat "$windows_log" >&2
  echo "windows: the cross build failed" >&2
  exit 1
fi
# The toolkit's include paths reach its backend alone: a server file that includes a wx header does
# not compile. The probe is compiled with the exact command of a server source.
probe_command=$(python3 - build/test/compile_commands.json "$PWD/build/test/layering_probe.cpp" <<'PY'
import json, shlex, sys
commands, probe = json.load(open(sys.argv[1])), sys.argv[2]
entry = next(e for e in commands if "/src/server/" in e["file"])
words = shlex.split(entry["command"])
words[words.index("-o") + 1] = probe + ".o"
words[words.index("-c") + 1] = probe
print(shlex.join(words))
PY
)
printf '#include <wx/msgdlg.h>\nint probe;\n' > build/test/layering_probe.cpp
if (cd build/test && eval "$probe_command") 2>/dev/null; then
  echo "layering: a server source could include <wx/msgdlg.h>: the toolkit's flags reach beyond src/ui/wx/" >&2
  exit 1
fi
run_tests build/test
echo "== address and undefined-behaviour sanitizers ==" >&2
# The soak test sends 200 000 requests in the normal build and a tenth of that under the sanitizers.
# Clang builds this stage in about half the time GCC takes for the same instrumentation.
forget_build_of_other_compiler build/asan clang++
# The Windows tests under Wine ran in the release stage; the sanitizers have nothing to add to them.
CC=clang CXX=clang++ AMBRELLE_WINE_TESTS=0 AMBRELLE_SOAK_REQUESTS=20000 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DAMBRELLE_SANITIZE=ON -DAMBRELLE_FUZZ=ON -DAMBRELLE_WERROR=ON
echo "== fuzz targets, ${AMBRELLE_FUZZ_SECONDS:-15} s each ==" >&2
FUZZ_USE_BUILD=build/asan scripts/fuzz.sh "${AMBRELLE_FUZZ_SECONDS:-15}"
echo "== thread sanitizer: the programs whose code threads share ==" >&2
forget_build_of_other_compiler build/tsan clang++
CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRELLE_TSAN=ON -DAMBRELLE_WX=OFF -DAMBRELLE_WERROR=ON >/dev/null
tsan_targets=$(cmake --build build/tsan --target help)
tsan_programs=()
for program in core_tests server_tests ui_tests shell_tests network_tests e2e_tests directory_tests; do
  # A test folder without tests yet has no program: skip it instead of failing.
  if grep -qw "$program" <<<"$tsan_targets"; then tsan_programs+=("$program"); fi
done
if [[ ${#tsan_programs[@]} -gt 0 ]]; then
  cmake --build build/tsan -j"$jobs" --target "${tsan_programs[@]}"
  run_tsan_program() {
    local program=$1 filter=()
    # Of the end-to-end tests (the program itself built with the sanitizer), the stops under load
    # and the handshakes the workers and the collector pass between them.
    [[ $program == e2e_tests ]] && filter=(--gtest_filter='StopUnderLoad.*:StopAfterBurst.*:SecureOnly.*')
    # Of the directory service (also built with the sanitizer), the cases with many clients at once.
    [[ $program == directory_tests ]] && filter=(--gtest_filter='*ManyClients*:FirewallTest.*:RateLimits.*')
    if TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build/tsan/$program" "${filter[@]}" \
         >"build/tsan/$program.log" 2>&1; then
      echo "tsan $program: $(grep -E '^\[  PASSED  \]' "build/tsan/$program.log")" >&2
    else
      echo "tsan $program: FAILED" >&2
      cat "build/tsan/$program.log" >&2
      return 1
    fi
  }
  # Several programs at once: most of their time is spent waiting on sockets and child processes.
  running=0 tsan_failed=0
  for program in "${tsan_programs[@]}"; do
    run_tsan_program "$program" &
    running=$((running + 1))
    if [[ $running -ge $test_jobs ]]; then
      wait -n || tsan_failed=1
      running=$((running - 1))
    fi
  done
  while [[ $running -gt 0 ]]; do
    wait -n || tsan_failed=1
    running=$((running - 1))
  done
  [[ $tsan_failed -eq 0 ]]
fi
