#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what lands where.
# Usage: check-install.sh <build dir> [paths-mapped]
# paths-mapped: the build rewrites its folders' names (an optimised, hardened
# build): then no installed file may name them.
set -euo pipefail
build=$1
paths_mapped=${2:-}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
root="$dest/usr/local"

for f in \
  bin/lumenkey \
  bin/lumenkeyctl \
  share/bash-completion/completions/lumenkeyctl \
  share/dbus-1/interfaces/io.github.lumenkey.Lumenkey1.xml \
  lib/udev/rules.d/70-lumenkey.rules \
  share/lumenkey/70-lumenkey-input.rules \
  sbin/lumenkey-key-access \
  share/doc/lumenkey/copyright \
  share/doc/lumenkey/changelog.gz \
  lib/systemd/user/lumenkey.service \
  share/applications/lumenkey.desktop \
  share/icons/hicolor/scalable/apps/lumenkey.svg \
  share/doc/lumenkey/permissions.md; do
  [ -e "$root/$f" ] || fail "$f not installed"
done
[ -x "$root/bin/lumenkey" ] || fail "bin/lumenkey is not executable"
[ -x "$root/sbin/lumenkey-key-access" ] || fail "sbin/lumenkey-key-access is not executable"
# The tray mode starts its windows from ../lib/lumenkey beside bin/, whatever the prefix.
[ -x "$root/bin/../lib/lumenkey/lumenkey-windows" ] || fail "the windows' helper is not an executable in lib/lumenkey"

source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
for rule in "$root"/lib/udev/rules.d/70-lumenkey.rules "$root"/share/lumenkey/70-lumenkey-input.rules; do
  cmp -s "$rule" "$source_dir/data/$(basename "$rule")" || fail "$(basename "$rule") differs from data/"
done
# Key presses are shared only when the user asks: the key-press rule lies in no
# folder udev reads, and the command that turns it on copies this prefix's copy.
found=$(cd "$dest" && find . -path '*/rules.d/*' -name '*input*')
[ -z "$found" ] || fail "the key-press rule is installed where udev reads it: $found"
grep -qxF "source_rule='/usr/local/share/lumenkey/70-lumenkey-input.rules'" "$root/sbin/lumenkey-key-access" \
  || fail "lumenkey-key-access does not copy the rule this prefix installed"
sh -n "$root/sbin/lumenkey-key-access" || fail "lumenkey-key-access does not parse"
set +e
"$root/sbin/lumenkey-key-access" >/dev/null 2>&1; usage_status=$?
set -e
[ "$usage_status" -eq 2 ] || fail "lumenkey-key-access without an action exited $usage_status, not 2"
help=$("$root/sbin/lumenkey-key-access" --help) || fail "lumenkey-key-access --help exited $?, not 0"
grep -q '^usage: lumenkey-key-access enable|disable|status' <<<"$help" || fail "lumenkey-key-access --help printed: $help"
grep -qF "MIT" "$root/share/doc/lumenkey/copyright" && [ -f "$source_dir/LICENSE" ] \
  || fail "no MIT licence in the copyright file, or no LICENSE in the source tree"
# What each rule matches, and that neither sets a mode or group: check_udev_rules.py.

service="$root/lib/systemd/user/lumenkey.service"
grep -q '^ExecStart=/usr/local/bin/lumenkey --headless$' "$service" || fail "the user unit does not run the headless mode"

desktop="$root/share/applications/lumenkey.desktop"
grep -q '^Exec=lumenkey' "$desktop" || grep -q '^Exec=/usr/local/bin/lumenkey' "$desktop" || fail "the desktop entry does not run lumenkey"
grep -q '^Icon=lumenkey$' "$desktop" || fail "the desktop entry does not name the installed icon"
# Its actions go through the client, which is installed beside the program.
for action in "preferences" "start" "stop" "test"; do
  grep -q "^Exec=lumenkeyctl $action\$" "$desktop" || fail "the desktop entry has no action running lumenkeyctl $action"
done
bash -c "source '$root/share/bash-completion/completions/lumenkeyctl' && complete -p lumenkeyctl" >/dev/null \
  || fail "the bash completion does not register lumenkeyctl"

# The menu's permission items open the page found relative to the binary.
[ -e "$root/bin/../share/doc/lumenkey/permissions.md" ] || fail "permissions page not found from bin/"
grep -q 'id="accessibility"\|{#accessibility}\|## Accessibility' "$root/share/doc/lumenkey/permissions.md" \
  || fail "permissions page has no accessibility section"

# D-Bus activation: a call to the program's bus name starts this prefix's program.
bus_name=$(sed -n 's/.*kServiceName = "\([^"]*\)".*/\1/p' "$source_dir/app/bus/BusNames.h")
activation="$root/share/dbus-1/services/$bus_name.service"
[ -n "$bus_name" ] && [ -f "$activation" ] || fail "no D-Bus activation file named after the bus name '$bus_name'"
[ "$(sed -n 's/^Name=//p' "$activation")" = "$bus_name" ] || fail "the activation file's Name is not $bus_name"
[ "$(sed -n 's/^Exec=//p' "$activation")" = /usr/local/bin/lumenkey ] || fail "the activation file does not start this prefix's lumenkey"

# No installed file names the source or the build folder. The generated code
# includes headers through the include path, which the build's
# -ffile-prefix-map rewrites, never by climbing out of the build folder: that
# path names the source folder in any build made outside the source tree.
build_dir=$(cd "$build" && pwd)
if [ "$paths_mapped" = paths-mapped ]; then
  for folder in "$source_dir" "$build_dir"; do
    named=$(grep -rlaF "$folder" "$dest" | sed "s:^$dest::" || true)
    [ -z "$named" ] || fail "these installed files name $folder: $named"
  done
fi
climbing=$(grep -l '^#include "\.\./' "$build_dir"/app/*/*_autogen/*/moc_*.cpp 2>/dev/null || true)
[ -z "$climbing" ] || fail "generated code includes headers by a path out of the build folder: $climbing"

echo "install layout ok"
