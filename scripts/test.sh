#!/usr/bin/env bash
# Builds Lumenkey and runs its tests, stage by stage:
#   plain  a plain build with every test
#   asan   an AddressSanitizer + UndefinedBehaviorSanitizer build with every test
#   tsan   a ThreadSanitizer build of everything but the Qt windows, with
#          every test labelled `threaded`
#   fuzz   a short run of each fuzzer (scripts/fuzz.sh runs them longer)
# Usage: scripts/test.sh [plain|asan|tsan|fuzz]...   (no stage named: all four,
# as CI runs them). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(plain asan tsan fuzz)
fi
for stage in "${stages[@]}"; do
  case $stage in
    plain | asan | tsan | fuzz) ;;
    *)
      echo "usage: scripts/test.sh [plain|asan|tsan|fuzz]..." >&2
      echo "unknown stage: $stage" >&2
      exit 2
      ;;
  esac
done

bash scripts/install-deps.sh

werror=OFF
if [ "${CI:-}" = "true" ]; then
  werror=ON
fi
jobs=${LUMENKEY_JOBS:-2}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DLUMENKEY_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

plain() {
  echo "== plain build: every test"
  configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build/test --output-on-failure -j"$jobs"
}

asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMENKEY_SANITIZE=address,undefined \
    -DLUMENKEY_BUILD_BENCH=OFF
  # umockdev preloads its library before the sanitizer runtime; ASan accepts that
  # when told to skip its link-order check.
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"
}

tsan() {
  echo "== ThreadSanitizer: threaded tests"
  # Everything but the Qt windows: Qt's widgets are not built for
  # ThreadSanitizer, the program, its bus service and the tests' processes are.
  configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DLUMENKEY_SANITIZE=thread \
    -DLUMENKEY_BUILD_GUI=OFF -DLUMENKEY_BUILD_BENCH=OFF
  # The libraries that are not built for ThreadSanitizer are named in the
  # suppressions file (and only those). The programs the tests start inherit
  # these options: a race in one of them ends it with a report in its log.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L threaded
}

fuzz() {
  echo "== fuzzers: a short run of each (scripts/fuzz.sh runs them longer)"
  bash scripts/fuzz.sh 15
}

for stage in "${stages[@]}"; do
  "$stage"
done
