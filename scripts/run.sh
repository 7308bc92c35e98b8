#!/usr/bin/env bash
# Builds Lumenkey and runs it. Without arguments it runs with the virtual
# keyboard, so the lighting can be seen without the hardware; any arguments are
# passed to the program instead (for example: scripts/run.sh, scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what building and running need: the test tools stay out.
bash scripts/install-deps.sh run build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target lumenkey

if [ $# -eq 0 ]; then
  set -- --virtual-keyboard
fi
exec build/release/bin/lumenkey "$@"
