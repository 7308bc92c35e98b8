#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages as a distribution's build machine does: in a fresh,
# minimal Debian 12 root made with debootstrap, from the committed sources,
# with only what scripts/install-deps.sh build installs there, by
# scripts/build-deb.sh (dpkg-buildpackage -us -uc); then lintian, pedantic and
# with notes, on the source package and both binaries. Says how long each step
# took and what it pulled from the archive, and leaves the packages in
# build/chroot-deb. Needs root and the package archive; about 10 minutes, so
# it is not part of scripts/test.sh.
# Usage: build-in-chroot.sh [commit, default HEAD]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian-root.sh
commit=$(git rev-parse "${1:-HEAD}")
root=$PWD/build/chroot/bookworm
results=$PWD/build/chroot-deb
trap 'drop_debian_root "$root" || true' EXIT

step_started=0
step() { step_started=$(date +%s); echo "== $*"; }
took() { echo "   $(($(date +%s) - step_started)) s"; }
packages() { in_root "$root" "dpkg-query -W -f='\${Status}\n' | grep -c 'install ok installed'"; }
downloaded() { in_root "$root" "du -sm /var/cache/apt/archives | cut -f1"; }

started=$(date +%s)
step "debootstrap --variant=minbase bookworm"
make_debian_root "$root"
took
base=$(packages)
echo "   $base packages"

mkdir -p "$root/build/lumenkey"
git archive "$commit" | tar -x -C "$root/build/lumenkey"

step "scripts/install-deps.sh build (apt-get update first)"
in_root "$root" "cd /build/lumenkey && bash scripts/install-deps.sh build" >"$root.deps.log" 2>&1 \
  || { tail -n 20 "$root.deps.log"; echo "FAIL: installing the build dependencies failed"; exit 1; }
took
after_deps=$(packages)
echo "   $((after_deps - base)) packages more, $(downloaded) MB downloaded"

step "scripts/build-deb.sh (dpkg-buildpackage -us -uc)"
in_root "$root" "cd /build/lumenkey && LUMENKEY_JOBS=${LUMENKEY_JOBS:-2} bash scripts/build-deb.sh /build/out" \
  || { echo "FAIL: the package build failed"; exit 1; }
took

step "lintian --pedantic -I on the source package and both binaries"
in_root "$root" "apt-get install -y -qq --no-install-recommends lintian" >"$root.lintian-install.log" 2>&1 \
  || { tail -n 20 "$root.lintian-install.log"; echo "FAIL: lintian could not be installed"; exit 1; }
in_root "$root" "cd /build/out && lintian --pedantic -I --fail-on error,warning,info,pedantic lumenkey_*.changes" \
  || { echo "FAIL: lintian has something to say"; exit 1; }
took

rm -rf "$results"
mkdir -p "$results"
find "$root/build/out" -maxdepth 1 -type f -exec cp {} "$results/" \;
echo "built in a fresh root in $(($(date +%s) - started)) s; packages in $results:"
ls "$results"
