#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package: a Release build of the program (no tests, no
# benchmarks) in build/release, packed by cpack into build/lumenkey_<version>_<arch>.deb.
# Installs only what building needs (scripts/install-deps.sh build).
# Install it with: sudo apt install ./build/lumenkey_*.deb
# The same commit gives the same package, byte for byte, in any folder
# (scripts/check-reproducible.sh checks it): file dates are SOURCE_DATE_EPOCH,
# the day of the newest release in CHANGELOG.md unless the caller sets it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  newest=$(sed -n 's/^## [^ ]* (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\))$/\1/p' CHANGELOG.md | head -n 1)
  SOURCE_DATE_EPOCH=$(date -u -d "$newest 00:00:00" +%s)
fi
export SOURCE_DATE_EPOCH

jobs=${LUMENKEY_JOBS:-2}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$jobs"
rm -rf build/package
cpack -G DEB --config build/release/CPackConfig.cmake -B build/package >/dev/null
rm -f build/lumenkey_*.deb
mv build/package/lumenkey_*.deb build/
rm -rf build/package
ls build/lumenkey_*.deb
