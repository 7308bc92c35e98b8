#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source package and, from it, the binary package and its
# debug symbols, the way Debian does: dpkg-buildpackage on a copy of the
# source tree (debian/ holds the packaging), next to the upstream tarball made
# from that copy. Writes into the output folder (default build/deb):
#   lumenkey_<version>.orig.tar.gz, lumenkey_<version>-<revision>.dsc and
#   .debian.tar.xz    the source package
#   lumenkey_<version>-<revision>_<arch>.deb            the program
#   lumenkey-dbgsym_<version>-<revision>_<arch>.deb     its debug symbols
#   the .buildinfo and .changes files
# Installs only what building needs (scripts/install-deps.sh build).
# Install it with: sudo apt install ./build/deb/lumenkey_*.deb
# The copy holds the files git tracks (and new ones it does not ignore), or in
# a tree without git everything but build/. The same sources give the same
# packages, byte for byte, in any folder (scripts/check-reproducible.sh checks
# it): dpkg-buildpackage dates every file by debian/changelog's newest entry.
# LUMENKEY_PACKAGE_MAINTAINER, when set, replaces debian/control's Maintainer
# (and the changelog's) in the copy; LUMENKEY_JOBS the build's jobs (2).
# Usage: build-deb.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

bash scripts/install-deps.sh build

out=${1:-build/deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
copy="$out/lumenkey-$upstream"
[[ "$source_dir/" != "$copy/"* ]] || { echo "build-deb.sh: $out would hold the source tree itself" >&2; exit 2; }

rm -rf "$copy"
mkdir -p "$copy"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done \
    | tar --null -T - -cf - | tar -C "$copy" -xf -
else
  inside=()
  [[ "$out/" != "$source_dir/"* ]] || inside=(--exclude="./${out#"$source_dir/"}")
  tar --exclude=./build --exclude='./build-*' "${inside[@]}" -cf - . | tar -C "$copy" -xf -
fi

if [ -n "${LUMENKEY_PACKAGE_MAINTAINER:-}" ]; then
  maintainer=$LUMENKEY_PACKAGE_MAINTAINER
  [[ $maintainer =~ ^[^\<\>]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]] \
    || { echo "build-deb.sh: LUMENKEY_PACKAGE_MAINTAINER is not 'Name <address>': $maintainer" >&2; exit 2; }
  # Only in the copy: the checkout keeps its own.
  MAINTAINER=$maintainer perl -pi -e 's/^Maintainer: .*/Maintainer: $ENV{MAINTAINER}/' "$copy/debian/control"
  MAINTAINER=$maintainer perl -pi -e 's/^ -- .*?(  \S.*)$/ -- $ENV{MAINTAINER}$1/' "$copy/debian/changelog"
fi

# The upstream tarball: the copy without debian/, its entries named, ordered,
# owned and dated the same whoever builds, whatever their umask.
epoch=$(date -u -d "$(dpkg-parsechangelog -l "$copy/debian/changelog" -S Date)" +%s)
tar -C "$out" --exclude="lumenkey-$upstream/debian" --sort=name --mtime="@$epoch" --owner=0 --group=0 \
  --numeric-owner --mode=u+rw,go=rX,go-w --format=gnu -cf - "lumenkey-$upstream" \
  | gzip -9n >"$out/lumenkey_$upstream.orig.tar.gz"

jobs=${LUMENKEY_JOBS:-2}
rm -f "$out"/lumenkey*_"$version"_*.deb "$out"/lumenkey_"$version".dsc "$out"/lumenkey_"$version"_*.changes
# The compiler's flags are dpkg-buildflags' alone, as on Debian's build
# machines: debhelper keeps a CFLAGS, CPPFLAGS, CXXFLAGS or LDFLAGS set in the
# caller's environment in place of its own, and a CPPFLAGS of include folders
# alone drops _FORTIFY_SOURCE. DEB_BUILD_OPTIONS and DEB_CXXFLAGS_APPEND and
# their kin still change them, as dpkg-buildflags documents.
unset_flags=()
for flag in $(dpkg-buildflags --list); do unset_flags+=(-u "$flag"); done
(cd "$copy" && env "${unset_flags[@]}" DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc) \
  >"$out/dpkg-buildpackage.log" 2>&1 \
  || { tail -n 40 "$out/dpkg-buildpackage.log"; echo "build-deb.sh: dpkg-buildpackage failed (log: $out/dpkg-buildpackage.log)" >&2; exit 1; }
rm -rf "$copy"
ls "$out"/lumenkey*_"$version"_*.deb "$out/lumenkey_$version.dsc"
