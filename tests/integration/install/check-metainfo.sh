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
# Each declared size is the file's own: the PNG header's width and height
# (big-endian at bytes 16 and 20).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%d %d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }
while read -r width height url; do
  file="$source/docs/screenshots/$(basename "$url")"
  [ -f "$file" ] || fail "screenshot $url is not one of docs/screenshots/"
  [ "$(png_size "$file")" = "$width $height" ] \
    || fail "screenshot $url is declared ${width}x${height}, the file is $(png_size "$file" | tr ' ' x)"
done < <(sed -n 's:.*<image[^>]* width="\([0-9]*\)" height="\([0-9]*\)">\(.*\)</image>.*:\1 \2 \3:p' "$metainfo")
[ "$(grep -c '<image' "$metainfo")" = "$(wc -w <<<"$shots")" ] || fail "a screenshot's image has no width and height"
desktop=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$source/data/$desktop" ] || fail "the launchable $desktop is not in data/"
echo "metainfo ok"
