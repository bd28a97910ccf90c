#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a fixed time on its corpus in tests/fuzz/corpus/<target>/, several at once.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]        default: 15 s for every target
#        FUZZ_UPDATE_CORPUS=1 scripts/fuzz.sh 600     long run; merges what it found, minimised,
#                                                     back into tests/fuzz/corpus/
#        FUZZ_USE_BUILD=build/asan scripts/fuzz.sh    the targets of a build configured already with
#                                                     clang, AMBRELLE_SANITIZE and AMBRELLE_FUZZ (the
#                                                     test command's sanitizer build)
# The corpus in the repository is only read unless FUZZ_UPDATE_CORPUS is set.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
[[ $# -gt 0 ]] && shift
# AMBRELLE_JOBS caps the parallel builds and tests on a shared machine.
jobs=${AMBRELLE_JOBS:-$(nproc)}
build=${FUZZ_USE_BUILD:-${FUZZ_BUILD_DIR:-build/fuzz}}

if [[ -z ${FUZZ_USE_BUILD:-} ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRELLE_FUZZ=ON \
    -DAMBRELLE_SANITIZE=ON -DAMBRELLE_TESTS=OFF -DAMBRELLE_WX=OFF -DAMBRELLE_WERROR=ON >/dev/null
elif ! grep -q '^AMBRELLE_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz: $build is not a build configured with AMBRELLE_FUZZ=ON" >&2
  exit 1
fi
cmake --build "$build" -j"$(( jobs < 8 ? jobs : 8 ))" >/dev/null

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    [[ -e $source ]] && targets+=("$(basename "$source" .cpp)")
  done
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no targets" >&2
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local target=$1 corpus=tests/fuzz/corpus/$1
  mkdir -p "$work/$target" "$corpus"
  # New inputs go into the first folder; the repository's corpus seeds the run.
  if nice -n 10 "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" "$corpus" \
       >"$work/$target.log" 2>&1; then
    echo "pass" >"$work/$target.result"
  else
    echo "fail" >"$work/$target.result"
  fi
}

running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

passed=0 failed=0
for target in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo 0)
  if [[ $(cat "$work/$target.result") == pass ]]; then
    passed=$((passed + 1))
    echo "fuzz $target: ok, ${runs:-0} runs in ${seconds}s" >&2
  else
    failed=$((failed + 1))
    echo "fuzz $target: FAILED" >&2
    tail -n 60 "$work/$target.log" >&2
    for artifact in "$work/$target-"*; do
      [[ -e $artifact ]] && { echo "input ($artifact):" >&2; xxd "$artifact" | head -20 >&2; }
    done
  fi
  if [[ ${FUZZ_UPDATE_CORPUS:-0} == 1 && $(cat "$work/$target.result") == pass ]]; then
    mkdir -p "$work/$target.min"
    "$build/tests/fuzz/$target" -merge=1 "$work/$target.min" "tests/fuzz/corpus/$target" "$work/$target" \
      >"$work/$target.merge.log" 2>&1
    rm -rf "tests/fuzz/corpus/$target"
    mv "$work/$target.min" "tests/fuzz/corpus/$target"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
