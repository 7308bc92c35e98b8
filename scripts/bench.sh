#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them. Extra arguments go to the
# benchmark program (e.g. --benchmark_filter=composeFrame).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_GUI=OFF -DLUMENKEY_BUILD_TESTS=OFF \
  -DLUMENKEY_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"${LUMENKEY_JOBS:-2}" --target lighting_bench
"$dir/bench/lighting_bench" "$@"
