#!/usr/bin/env bash
# Builds the Debian package: a Release build of the program (no tests, no
# benchmarks) in build/release, packed by cpack into build/lumenkey_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/lumenkey_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${LUMENKEY_JOBS:-2}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$jobs"
cpack -G DEB --config build/release/CPackConfig.cmake -B build/package >/dev/null
rm -f build/lumenkey_*.deb
mv build/package/lumenkey_*.deb build/
rm -rf build/package
ls build/lumenkey_*.deb
