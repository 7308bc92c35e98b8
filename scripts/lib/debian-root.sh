# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced: makes a fresh, minimal Debian 12 root with debootstrap, for the
# scripts that build or measure in one. Needs root and the package archive.
#   make_debian_root <folder>   debootstrap --variant=minbase bookworm into it,
#                               with the host's name servers and /proc mounted
#   in_root <folder> <command>  runs a command there (bash -c), as root
#   drop_debian_root <folder>   unmounts /proc and removes the folder
# LUMENKEY_DEBIAN_MIRROR: the archive to use (http://deb.debian.org/debian).

make_debian_root() {
  local root=$1
  local mirror=${LUMENKEY_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  if [ "$(id -u)" -ne 0 ]; then
    echo "making a Debian root with debootstrap needs root: sudo $0" >&2
    return 1
  fi
  command -v debootstrap >/dev/null 2>&1 || {
    echo "debootstrap is not installed: sudo apt-get install debootstrap" >&2
    return 1
  }
  drop_debian_root "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log" >&2; echo "debootstrap failed (log: $root.debootstrap.log)" >&2; return 1; }
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
}

in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -c "$*"
}

drop_debian_root() {
  local root=$1
  if mountpoint -q "$root/proc" 2>/dev/null; then
    umount "$root/proc" || { echo "cannot unmount $root/proc: $root is left" >&2; return 1; }
  fi
  rm -rf "$root" "$root.debootstrap.log"
}
