#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer + UndefinedBehaviorSanitizer
# build, then the threaded test programs under ThreadSanitizer, then every fuzz target for a short
# fixed time (AMBRELLE_FUZZ_SECONDS, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

echo "== normal build ==" >&2
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== address and undefined-behaviour sanitizers ==" >&2
# The soak test sends 200 000 requests in the normal build and a tenth of that under the sanitizers.
AMBRELLE_SOAK_REQUESTS=20000 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DAMBRELLE_SANITIZE=ON
echo "== thread sanitizer: the programs whose code threads share ==" >&2
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRELLE_TSAN=ON -DAMBRELLE_WX=OFF >/dev/null
tsan_targets=$(cmake --build build/tsan --target help)
tsan_programs=()
for program in core_tests server_tests ui_tests shell_tests network_tests e2e_tests; do
  # A test folder without tests yet has no program: skip it instead of failing.
  if grep -qw "$program" <<<"$tsan_targets"; then tsan_programs+=("$program"); fi
done
if [[ ${#tsan_programs[@]} -gt 0 ]]; then
  cmake --build build/tsan -j"$jobs" --target "${tsan_programs[@]}"
  for program in "${tsan_programs[@]}"; do
    filter=()
    # Of the end-to-end tests (the program itself built with the sanitizer), the stops under load.
    [[ $program == e2e_tests ]] && filter=(--gtest_filter='StopUnderLoad.*:StopAfterBurst.*')
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build/tsan/$program" "${filter[@]}"
  done
fi
echo "== fuzz targets, ${AMBRELLE_FUZZ_SECONDS:-15} s each ==" >&2
scripts/fuzz.sh "${AMBRELLE_FUZZ_SECONDS:-15}"
