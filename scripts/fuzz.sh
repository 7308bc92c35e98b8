#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for a while from its seed corpus.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Default: 60 seconds for each of settings_load_fuzzer, report_protocol_fuzzer
# and compose_frame_fuzzer. New inputs that reach new code are kept in
# build/fuzz/corpus/<target>; an input that crashes is written to
# build/fuzz/crashes/ and the script fails. The warnings are held to -Werror by
# the GCC builds of scripts/test.sh; clang's own extra ones do not stop this
# build. Rerun a crashing input with
#   build/fuzz/tests/fuzz/<target> build/fuzz/crashes/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings_load_fuzzer report_protocol_fuzzer compose_frame_fuzzer)
fi
jobs=${LUMENKEY_JOBS:-2}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENKEY_FUZZ=ON \
  -DLUMENKEY_SANITIZE=address,undefined -DLUMENKEY_BUILD_GUI=OFF -DLUMENKEY_BUILD_TESTS=OFF \
  -DLUMENKEY_BUILD_BENCH=OFF -DLUMENKEY_WERROR=OFF >/dev/null
cmake --build build/fuzz -j"$jobs" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumenkey-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/crashes

failed=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  dict=()
  if [ -f "tests/fuzz/$target.dict" ]; then
    dict=(-dict="tests/fuzz/$target.dict")
  fi
  log=$scratch/$target.log
  # New inputs go to the first folder; the seeds in the repo stay as they are.
  if LUMENKEY_FUZZ_DIR=$scratch ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build/fuzz/tests/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$target-" \
    "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs in ${seconds}s, no fault"
  else
    failed=1
    echo "$target: FAULT (last lines of its log below; the input is in build/fuzz/crashes/)"
    tail -n 40 "$log"
  fi
done
exit $failed
