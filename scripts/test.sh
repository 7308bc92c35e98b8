#!/usr/bin/env bash
# Builds Lumenkey and runs every test: a plain build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build with all tests, and a
# ThreadSanitizer build with the threaded tests. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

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

echo "== plain build: every test"
configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMENKEY_SANITIZE=address,undefined \
  -DLUMENKEY_BUILD_BENCH=OFF
# umockdev preloads its library before the sanitizer runtime; ASan accepts that
# when told to skip its link-order check.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer: threaded tests"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DLUMENKEY_SANITIZE=thread \
  -DLUMENKEY_BUILD_APP=OFF -DLUMENKEY_BUILD_BENCH=OFF
# umockdev's worker thread and GLib are not built for ThreadSanitizer: the
# suppressions file names those libraries (and only those).
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L threaded

echo "== fuzzers: a short run of each (scripts/fuzz.sh runs them longer)"
bash scripts/fuzz.sh 15
