#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures what scripts/install-deps.sh pulls into a fresh, minimal Debian 12
# root (debootstrap --variant=minbase): for run, build, run and build (what
# scripts/run.sh installs) and all three (scripts/test.sh), the packages apt
# would install and the disk space they take. Asks apt only (--assume-no):
# nothing is installed. Needs root and the package archive.
# Usage: measure-deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian-root.sh
root=$PWD/build/chroot/measure
trap 'drop_debian_root "$root" || true' EXIT

make_debian_root "$root"
in_root "$root" "apt-get update -qq"
for purposes in "run" "build" "run build" "run build test"; do
  # shellcheck disable=SC2086
  answer=$(in_root "$root" "LC_ALL=C apt-get install --assume-no $(bash scripts/install-deps.sh --print $purposes)" 2>&1 || true)
  count=$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' <<<"$answer")
  space=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' <<<"$answer")
  [ -n "$count" ] || { echo "$answer" | tail -n 5; echo "FAIL: apt gave no count for: $purposes"; exit 1; }
  printf '%-16s %4s packages, %s\n' "$purposes" "$count" "$space"
done
