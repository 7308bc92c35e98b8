#!/usr/bin/env bash
# Checks the AppStream metainfo: it validates (offline), its newest release is
# the program's version, its modalias matches the keyboard (and only it), and
# it names screenshots and a desktop entry that the source tree has.
# Usage: check-metainfo.sh <metainfo file> <lumenkey binary> <source dir>
set -euo pipefail
metainfo=$1
program=$2
source=$3

fail() { echo "FAIL: $*"; exit 1; }

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli does not accept $metainfo"

version=$("$program" --version | sed -n 's/^lumenkey //p')
newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/')
[ "$newest" = "$version" ] || fail "the newest release is '$newest', the program is $version: add its release notes"

# The kernel's modalias of the keyboard's interfaces (usb:v<vendor>p<product>
# d<bcdDevice>dc..in<interface>, hex in capitals); software centres match the
# pattern against it as a shell glob.
pattern=$(sed -n 's:.*<modalias>\(.*\)</modalias>.*:\1:p' "$metainfo")
[ -n "$pattern" ] || fail "no <modalias> given"
for alias in usb:v1532p025Dd0200dc00dsc00dp00ic03isc01ip01in00 usb:v1532p025Dd0200dc00dsc00dp00ic03isc00ip00in02; do
  # shellcheck disable=SC2053
  [[ $alias == $pattern ]] || fail "the modalias '$pattern' does not match the keyboard ($alias)"
done
for alias in usb:v1532p0084d0200dc00dsc00dp00ic03isc00ip00in00 usb:v046DpC52Bd1211dc00dsc00dp00ic03isc01ip01in00; do
  # shellcheck disable=SC2053
  [[ $alias != $pattern ]] || fail "the modalias '$pattern' matches another device ($alias)"
done

shots=$(sed -n 's:.*<image[^>]*>\(.*\)</image>.*:\1:p' "$metainfo")
[ -n "$shots" ] || fail "no screenshots"
for url in $shots; do
  [ -f "$source/docs/screenshots/$(basename "$url")" ] || fail "screenshot $url is not one of docs/screenshots/"
done
desktop=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$source/data/$desktop" ] || fail "the launchable $desktop is not in data/"
echo "metainfo ok"
