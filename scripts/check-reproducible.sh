#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages twice from the committed sources (HEAD) through
# scripts/build-deb.sh (dpkg-buildpackage), in two folders of different names
# and depths, under different umasks, time zones and locales, and compares the
# program's package and its debug symbols byte for byte; on a difference,
# names the files inside that differ. Two Release builds: several minutes, so
# it is not part of scripts/test.sh.
# Usage: check-reproducible.sh [commit, default HEAD]
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse "${1:-HEAD}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A second locale only where the machine has one besides C.UTF-8.
other_locale=$(locale -a 2>/dev/null | grep -i -m 1 -v -E '^(C|POSIX|C\.utf-?8)$' || true)
builds=(
  "$work/a/lumenkey|022|UTC|C.UTF-8"
  "$work/elsewhere/deeper/source-tree|077|Pacific/Kiritimati|${other_locale:-C}"
)
started=$(date +%s)
debs=()
for build in "${builds[@]}"; do
  IFS='|' read -r folder mask zone language <<<"$build"
  mkdir -p "$folder"
  git archive "$commit" | tar -x -C "$folder"
  # No compiler cache: each build compiles everything itself.
  (cd "$folder" && umask "$mask" && TZ=$zone LC_ALL=$language LANG=$language CCACHE_DISABLE=1 \
    bash scripts/build-deb.sh "$folder/out" >"$folder.log" 2>&1) \
    || { tail -n 30 "$folder.log"; echo "FAIL: the build in $folder (umask $mask, TZ=$zone, LC_ALL=$language) failed"; exit 1; }
  debs+=("$(ls "$folder"/out/lumenkey_*.deb)" "$(ls "$folder"/out/lumenkey-dbgsym_*.deb)")
done
seconds=$(($(date +%s) - started))
echo "two builds in ${seconds} s: umask, TZ and locale ${builds[0]#*|} and ${builds[1]#*|}"

size() { stat -c %s "$1"; }
status=0
for pair in "0 2" "1 3"; do
  read -r i j <<<"$pair"
  a=${debs[$i]} b=${debs[$j]}
  if cmp -s "$a" "$b"; then
    echo "identical: $(basename "$a"), $(size "$a") bytes, sha256 $(sha256sum "$a" | cut -d' ' -f1)"
    continue
  fi
  status=1
  echo "DIFFERENT: $(basename "$a"): $(size "$a") and $(size "$b") bytes"
  for side in a b; do
    deb=${!side}
    mkdir -p "$work/x$i$side/data" "$work/x$i$side/control"
    dpkg-deb --extract "$deb" "$work/x$i$side/data"
    dpkg-deb --control "$deb" "$work/x$i$side/control"
    dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time >"$work/x$i$side/listing"
  done
  diff -r "$work/x${i}a" "$work/x${i}b" | head -n 40 || true
done
exit "$status"
