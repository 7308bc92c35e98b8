#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the package twice from the committed sources (HEAD), in two folders of
# different names and depths, and compares the two .deb files byte for byte;
# on a difference, names the files inside that differ. Two Release builds:
# several minutes, so it is not part of scripts/test.sh.
# Usage: check-reproducible.sh [commit, default HEAD]
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse "${1:-HEAD}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

started=$(date +%s)
debs=()
for folder in "$work/a/lumenkey" "$work/elsewhere/deeper/source-tree"; do
  mkdir -p "$folder"
  git archive "$commit" | tar -x -C "$folder"
  # No compiler cache: each build compiles everything itself.
  (cd "$folder" && CCACHE_DISABLE=1 bash scripts/build-deb.sh >"$folder.log" 2>&1) \
    || { tail -n 30 "$folder.log"; echo "FAIL: the build in $folder failed"; exit 1; }
  debs+=("$(ls "$folder"/build/lumenkey_*.deb)")
done
seconds=$(($(date +%s) - started))

size() { stat -c %s "$1"; }
if cmp -s "${debs[0]}" "${debs[1]}"; then
  echo "identical: $(basename "${debs[0]}"), $(size "${debs[0]}") bytes, sha256 $(sha256sum "${debs[0]}" | cut -d' ' -f1); two builds in ${seconds} s"
  exit 0
fi
echo "DIFFERENT: $(size "${debs[0]}") and $(size "${debs[1]}") bytes; two builds in ${seconds} s"
for i in 0 1; do
  mkdir -p "$work/x$i/data" "$work/x$i/control"
  dpkg-deb --extract "${debs[$i]}" "$work/x$i/data"
  dpkg-deb --control "${debs[$i]}" "$work/x$i/control"
  dpkg-deb --fsys-tarfile "${debs[$i]}" | tar -tv --full-time >"$work/x$i/listing"
done
diff -r "$work/x0" "$work/x1" | head -n 40 || true
exit 1
