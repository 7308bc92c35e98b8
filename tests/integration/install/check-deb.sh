#!/usr/bin/env bash
# Builds the source package and from it the binary packages the way Debian
# does (scripts/build-deb.sh: dpkg-buildpackage on a copy of the source tree),
# under umask 027, and checks them the way apt and a distribution meet them:
# the names and control fields, that the program's package holds exactly what
# the install target installs with every folder and file readable by all,
# lintian's verdict on the source and both binaries (pedantic, with notes), the
# licence and changelogs, the D-Bus activation file, that the key-press rule
# lies in no folder udev reads, hardening on every ELF file, no build path in
# any file, its dependencies and maintainer scripts. Then, as root, installs it
# with dpkg into a throwaway root, runs the program from there, runs the
# maintainer scripts and lumenkey-key-access against a fake udev, and removes,
# reinstalls and purges it with the key-press rule turned on.
# Usage: check-deb.sh <build dir> <lumenkey binary>
# Exits 77 (skipped) after the package checks when not run as root.
set -euo pipefail
build=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

upstream=$("$program" --version | sed -n 's/^lumenkey //p')
[ -n "$upstream" ] || fail "lumenkey --version printed no version"
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
[ "${version%-*}" = "$upstream" ] || fail "debian/changelog's newest version $version is not the program's $upstream"
arch=$(dpkg --print-architecture)

# Every Build-Depends is one that scripts/install-deps.sh build installs.
build_list=" $(bash "$source_dir/scripts/install-deps.sh" --print build) "
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source_dir/debian/control" | sed '$d; s/^Build-Depends://' \
  | tr ',' '\n' | sed 's/([^)]*)//; s/\[.*\]//; s/^ *//; s/ *$//' | grep -v '^$')
for dependency in $build_depends; do
  [ "$dependency" = debhelper-compat ] && continue
  [[ $build_list == *" $dependency "* ]] || fail "Build-Depends names $dependency, which install-deps.sh build does not install"
done

# A umask that hides what it can: the packages' modes must not follow it.
(umask 027 && bash "$source_dir/scripts/build-deb.sh" "$work/out") >"$work/build-deb.log" 2>&1 \
  || { tail -n 40 "$work/build-deb.log"; fail "scripts/build-deb.sh failed"; }
deb="$work/out/lumenkey_${version}_${arch}.deb"
dbgsym="$work/out/lumenkey-dbgsym_${version}_${arch}.deb"
changes="$work/out/lumenkey_${version}_${arch}.changes"
for f in "$deb" "$dbgsym" "$changes" "$work/out/lumenkey_${version}.dsc" "$work/out/lumenkey_${upstream}.orig.tar.gz"; do
  [ -f "$f" ] || { ls "$work/out"; fail "dpkg-buildpackage made no $(basename "$f")"; }
done
[ "$(dpkg-deb --field "$dbgsym" Package)" = lumenkey-dbgsym ] || fail "the debug symbols' package is not lumenkey-dbgsym"

# --- control fields
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = lumenkey ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version '$(field Version)' is not the program's $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
# Native Wayland tray sessions need Qt's Wayland platform plugin; the client,
# the desktop actions and the one-copy takeover need a session bus.
grep -qw qt6-wayland <<<"$(field Recommends)" || fail "Recommends does not name qt6-wayland"
grep -qF 'default-dbus-session-bus | dbus-session-bus' <<<"$(field Recommends)" \
  || fail "Recommends names no session bus: $(field Recommends)"

# --- files: exactly those the install target puts under /usr, with the udev
# rule where debhelper puts rules on this release, the package's own changelog
# and lintian overrides
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/installed" && find . ! -type d; echo ./usr/share/doc/lumenkey/changelog.Debian.gz; echo ./usr/share/lintian/overrides/lumenkey) \
  | sed 's:^\./usr/lib/udev/:./lib/udev/:' | sort >"$work/install.list"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/deb.list"
diff -u "$work/install.list" "$work/deb.list" || fail "the package and the install target differ (- install, + package)"

# --- modes: every folder rwxr-xr-x, every file rw-r--r-- or rwxr-xr-x, all root's,
# though built under umask 027
for package in "$deb" "$dbgsym"; do
  dpkg-deb --contents "$package" | awk '
    $2 != "root/root" { print "owned by " $2 ": " $6 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1 " " $6 }
    $1 ~ /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x" { print $1 " " $6 }' >"$work/modes"
  [ ! -s "$work/modes" ] || fail "$(basename "$package") has entries others cannot read or use: $(head -n 5 "$work/modes")"
done

for f in ./usr/bin/lumenkey ./lib/udev/rules.d/70-lumenkey.rules ./usr/lib/systemd/user/lumenkey.service \
         ./usr/share/man/man1/lumenkey.1.gz ./usr/share/applications/lumenkey.desktop; do
  grep -qxF "$f" "$work/deb.list" || fail "$f is not in the package"
done
ls "$work/installed/usr/share/metainfo/"*.metainfo.xml >/dev/null 2>&1 || fail "no AppStream metainfo in the package"
dpkg-deb --extract "$deb" "$work/extracted"
grep -qx 'ExecStart=/usr/bin/lumenkey --headless' "$work/extracted/usr/lib/systemd/user/lumenkey.service" \
  || fail "the user unit does not run /usr/bin/lumenkey (the package's prefix)"
appstreamcli validate-tree --no-net "$work/extracted" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "the installed AppStream data does not validate"; }

dpkg-deb --control "$deb" "$work/control"

# --- D-Bus activation: a call to the program's bus name starts it
bus_name=$(sed -n 's/.*kServiceName = "\([^"]*\)".*/\1/p' "$source_dir/app/bus/BusNames.h")
[ -n "$bus_name" ] || fail "no bus name in app/bus/BusNames.h"
activation="$work/extracted/usr/share/dbus-1/services/$bus_name.service"
[ -f "$activation" ] || fail "no D-Bus activation file named $bus_name.service"
[ "$(sed -n 's/^Name=//p' "$activation")" = "$bus_name" ] || fail "the activation file's Name is not $bus_name"
[ "$(sed -n 's/^Exec=//p' "$activation")" = /usr/bin/lumenkey ] || fail "the activation file does not start /usr/bin/lumenkey"
! grep -q '^SystemdService=' "$activation" || fail "activation starts the headless user service, which opens no window"

# --- lintian on the source package and both binaries: nothing, not even a
# pedantic note, but what debian/*lintian-overrides gives a reason for
lintian --pedantic --info --fail-on error,warning,info,pedantic "$changes" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian has something to say"; }
! grep -E '^[EWIPO]: .*hardening-' "$work/lintian.log" || fail "lintian finds hardening missing"

# --- the licence and the changelogs, where Debian looks for them
doc="$work/extracted/usr/share/doc/lumenkey"
[ -f "$source_dir/LICENSE" ] || fail "no LICENSE in the source tree"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null \
  || fail "no machine-readable copyright file in the package"
grep -qx 'License: MIT' "$doc/copyright" || fail "the copyright file does not name the MIT licence"
[ "$(zcat "$doc/changelog.Debian.gz" | head -n 1)" = "lumenkey ($version) unstable; urgency=medium" ] \
  || fail "the package's changelog's newest entry is not version $version"
# debhelper installs CHANGELOG.md itself as the upstream changelog.
newest=$(zcat "$doc/changelog.gz" | grep '^## ' || true)
[[ $newest == "## $upstream ("* ]] || fail "the upstream changelog's newest entry is not version $upstream"

# --- key presses are shared only when the user asks: the key-press rule is in
# no folder udev reads (lumenkey-key-access enable links it into /etc)
! grep -E '/rules\.d/.*input' "$work/deb.list" || fail "the key-press rule is installed where udev reads it"
grep -qxF ./usr/share/lumenkey/70-lumenkey-input.rules "$work/deb.list" || fail "the key-press rule is not in the package"

# --- every ELF file hardened: stack protector, checked libc calls
# (_FORTIFY_SOURCE), position-independent, relocations read-only and bound at start.
# A file that calls these functions only unchecked was built without
# _FORTIFY_SOURCE (memcpy and its kin stay unchecked wherever the size is not
# known when compiling, so they tell nothing).
# What readelf prints is read from files: under pipefail, a grep -q that stops
# at its first match ends the writer of a longer output with SIGPIPE, and the
# pipeline fails though the match was found.
fortifiable='strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vfprintf|read|pread|pread64|recv|recvfrom|readlink|getcwd|realpath|fgets|poll|ppoll'
elves=0
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  elves=$((elves + 1))
  name=${file#"$work/extracted"}
  readelf -dW "$file" >"$work/dynamic"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$work/dynamic" || fail "$name is not linked with -z now"
  readelf -lW "$file" >"$work/segments"
  grep -q GNU_RELRO "$work/segments" || fail "$name has no read-only relocations (-z relro)"
  [ "$(readelf -hW "$file" | awk '$1 == "Type:" {print $2}')" = DYN ] || fail "$name is not position-independent"
  readelf --dyn-syms -W "$file" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' >"$work/imports"
  grep -qx __stack_chk_fail "$work/imports" || fail "$name is built without the stack protector"
  if grep -qxE "$fortifiable" "$work/imports" \
     && ! awk '/^__.*_chk$/ && $0 != "__stack_chk_fail" {checked = 1} END {exit !checked}' "$work/imports"; then
    fail "$name calls libc unchecked: built without _FORTIFY_SOURCE"
  fi
done < <(find "$work/extracted" -type f -print0)
[ "$elves" -ge 3 ] || fail "found $elves ELF files, expected the program, the client and the windows' helper"

# --- reproducible: no file, not even the debug symbols, names the folders it
# was built in (the copy dpkg-buildpackage built in, the checkout, the test build)
dpkg-deb --extract "$dbgsym" "$work/dbgsym"
for folder in "$work/out" "$source_dir" "$(cd "$build" && pwd)"; do
  for tree in "$work/extracted" "$work/dbgsym" "$work/installed"; do
    if grep -rlaF "$folder" "$tree" >"$work/paths"; then
      fail "these installed files name the build folder $folder: $(tr '\n' ' ' <"$work/paths")"
    fi
  done
done

# Every library a packaged program links directly comes from a package that
# Depends names.
depends_names=$(sed 's/ *([^)]*)//g; s/ *|[^,]*//g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
# The windows' helper counts as a program here.
for binary in "$work/extracted/usr/bin/"* "$work/extracted/usr/lib/lumenkey/lumenkey-windows"; do
  [ -e "$binary" ] || continue
  readelf --dynamic "$binary" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed" || true
  [ -s "$work/needed" ] || { [ "${binary##*/}" != lumenkey ] || fail "readelf found no libraries lumenkey needs"; continue; }
  ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' >"$work/ldd"
  while read -r library; do
    # The dynamic loader comes with the C library, which every program has.
    case $library in ld-linux*) continue ;; esac
    path=$(awk -v l="$library" '$1 == l {print $2}' "$work/ldd")
    [ -n "$path" ] || fail "$library (of ${binary##*/}) is not found on this machine"
    owner=$(dpkg --search "$path" 2>/dev/null || dpkg --search "$(readlink -f "$path")" 2>/dev/null) \
      || fail "no Debian package owns $path ($library)"
    package=${owner%%:*}
    grep -qxF "$package" <<<"$depends_names" || fail "Depends lacks $package (for $library of ${binary##*/}): $depends"
  done <"$work/needed"
done

# --- maintainer scripts
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "package ok; installing into a throwaway root needs root: skipped"
  exit 77
fi

# --- a throwaway root: a dpkg database, /bin/sh for the maintainer scripts, and
# the libraries the program needs (copied from this machine).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/bin"
touch "$root/var/lib/dpkg/status"
copy_libraries() {
  ldd "$1" | awk '{for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i}' | while read -r lib; do
    [ -e "$root$lib" ] || cp --parents -L "$lib" "$root"
  done
}
cp -L /bin/sh "$root/bin/sh"
copy_libraries /bin/sh
# The essential tools the maintainer scripts and lumenkey-key-access use.
for tool in cat install rm id ln mkdir; do
  cp -L "$(command -v "$tool")" "$root/bin/"
  copy_libraries "$(command -v "$tool")"
done
copy_libraries "$work/extracted/usr/bin/lumenkey"

settings="$root/home/someone/.config/lumenkey/settings.json"
mkdir -p "$(dirname "$settings")"
echo '{"backgroundType": 2}' >"$settings"
cp "$settings" "$work/settings.before"

# No udevadm and no udev daemon in there: the scripts must pass over udev.
dpkg --root="$root" --force-depends --install "$deb" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }
ran=$(chroot "$root" /usr/bin/lumenkey --version) || fail "lumenkey --version failed in the throwaway root"
[ "$ran" = "lumenkey $upstream" ] || fail "lumenkey --version printed '$ran'"

# --- the maintainer scripts against a fake udev: a udevadm that writes down its
# arguments, the daemon's control socket, and USB devices in a fake /sys: the
# keyboard, another product of the same vendor, another vendor.
cat >"$root/bin/udevadm" <<'EOF'
#!/bin/sh
echo "$*" >>/udevadm.log
exit "${FAKE_UDEVADM_STATUS:-0}"
EOF
chmod +x "$root/bin/udevadm"
mkdir -p "$root/run/udev" "$root/dev"
touch "$root/dev/null"  # a plain file serves the scripts' redirections
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0]) or die "$!\n"' \
  "$root/run/udev/control"
for device in 1-1:1532:025d 1-2:1532:0084 3-4:046d:c52b; do
  IFS=: read -r name vendor product <<<"$device"
  mkdir -p "$root/sys/bus/usb/devices/$name"
  echo "$vendor" >"$root/sys/bus/usb/devices/$name/idVendor"
  echo "$product" >"$root/sys/bus/usb/devices/$name/idProduct"
done

applied='control --reload
trigger --action=change --parent-match=/sys/bus/usb/devices/1-1 --subsystem-match=hidraw --subsystem-match=input'
# script, its argument, extra environment, whether the udev daemon listens, and
# whether the keyboard's rules are applied (the udevadm calls above) or udev is
# left alone. A failing udevadm never fails the package's installation.
cases=(
  "postinst configure -              yes applied"
  "postrm   remove    -              yes applied"
  "postinst configure FAKE_UDEVADM_STATUS=1 yes applied"
  "postrm   purge     -              yes none"
  "postinst configure DPKG_ROOT=/target yes none"
  "postinst configure -              no  none"
  "postrm   remove    -              no  none"
)
for case in "${cases[@]}"; do
  read -r script argument environment daemon outcome <<<"$case"
  [ "$environment" != - ] || environment=
  expected=
  [ "$outcome" = none ] || expected=$applied
  rm -f "$root/udevadm.log"
  [ "$daemon" = yes ] || mv "$root/run/udev/control" "$root/run/udev/control.off"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin $environment chroot "$root" "/var/lib/dpkg/info/lumenkey.$script" "$argument" \
    || fail "$case: the script failed"
  [ "$daemon" = yes ] || mv "$root/run/udev/control.off" "$root/run/udev/control"
  got=$(cat "$root/udevadm.log" 2>/dev/null || true)
  [ "$got" = "$expected" ] || fail "$case: udevadm ran as
$got
expected
$expected"
done

# --- the user unit is there for those who turn it on, enabled for no one: on a
# first install debhelper's systemd helper says the unit was never installed
# and (its default for new units) that it was enabled.
cat >"$root/bin/deb-systemd-helper" <<'EOF'
#!/bin/sh
case "$*" in
*debian-installed*) exit 1 ;;
*was-enabled*) exit 0 ;;
esac
echo "$*" >>/deb-systemd-helper.log
EOF
chmod +x "$root/bin/deb-systemd-helper"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" /var/lib/dpkg/info/lumenkey.postinst configure \
  || fail "postinst configure failed with systemd's helper there"
! grep -w enable "$root/deb-systemd-helper.log" 2>/dev/null \
  || fail "installing the package enables the user unit for every user"
rm -f "$root/bin/deb-systemd-helper" "$root/deb-systemd-helper.log"

# --- lumenkey-key-access: enable links the installed rule into /etc/udev/rules.d
# and has udev apply it to the keyboard's input devices; disable removes it;
# purging the package removes a link left on.
enabled="$root/etc/udev/rules.d/70-lumenkey-input.rules"
packaged_rule=/usr/share/lumenkey/70-lumenkey-input.rules
links_to_rule() { [ -L "$enabled" ] && [ "$(readlink "$enabled")" = "$packaged_rule" ]; }
# Whether udev, in the throwaway root, would read a rule there.
rule_readable() { chroot "$root" /bin/sh -c '[ -r /etc/udev/rules.d/70-lumenkey-input.rules ]'; }
reapplied='control --reload
trigger --action=change --parent-match=/sys/bus/usb/devices/1-1 --subsystem-match=input'
key_access() {
  rm -f "$root/udevadm.log"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" /usr/sbin/lumenkey-key-access "$@" >"$work/key-access.out" \
    || fail "lumenkey-key-access $* failed: $(cat "$work/key-access.out")"
}
key_access enable
links_to_rule || fail "enable did not link the installed rule into /etc: $(ls -l "$enabled" 2>&1)"
rule_readable || fail "the enabled rule cannot be read"
grep -qF "every other program of yours while your session is active" "$work/key-access.out" \
  || fail "enable does not say what it grants: $(cat "$work/key-access.out")"
[ "$(cat "$root/udevadm.log")" = "$reapplied" ] || fail "enable ran udevadm as $(cat "$root/udevadm.log")"
key_access status
[ "$(cat "$work/key-access.out")" = "on (/etc/udev/rules.d/70-lumenkey-input.rules)" ] \
  || fail "status after enable says: $(cat "$work/key-access.out")"
key_access disable
[ ! -e "$enabled" ] && [ ! -L "$enabled" ] || fail "disable left the rule in /etc"
[ "$(cat "$root/udevadm.log")" = "$reapplied" ] || fail "disable ran udevadm as $(cat "$root/udevadm.log")"
key_access enable
rm -f "$root/udevadm.log"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" /var/lib/dpkg/info/lumenkey.postrm purge \
  || fail "postrm purge failed with the key-press rule on"
[ ! -e "$enabled" ] || fail "purging left the key-press rule in /etc"
[ "$(cat "$root/udevadm.log")" = "$applied" ] || fail "postrm purge ran udevadm as $(cat "$root/udevadm.log")"

# A copy left by an earlier version becomes a link when the package is configured.
cp "$root$packaged_rule" "$enabled"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root" /var/lib/dpkg/info/lumenkey.postinst configure \
  || fail "postinst configure failed with a copy of the key-press rule in /etc"
links_to_rule || fail "postinst left the copy of the key-press rule in /etc: $(ls -l "$enabled")"

rm -rf "$root/bin/udevadm" "$root/run" "$root/sys" "$root/udevadm.log"

# --- removing the package withdraws the grant: the link is left, as the
# user's choice, but points at nothing udev can read; reinstalling brings the
# grant back, purging takes the link away.
dpkg --root="$root" --remove lumenkey >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg could not remove the package"; }
links_to_rule || fail "removing the package changed the key-press link: $(ls -l "$enabled" 2>&1)"
! rule_readable || fail "the key-press rule is still read after the package was removed"
dpkg --root="$root" --force-depends --install "$deb" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg could not install the package again"; }
rule_readable || fail "the key-press rule turned on before removing is not read after installing again"
dpkg --root="$root" --remove lumenkey >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not remove the package"; }

# --- purging: every file of the package goes, the link to the key-press rule
# too, the user's settings stay.
dpkg --root="$root" --purge lumenkey >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg could not purge the package"; }
while read -r f; do
  [ ! -e "$root/$f" ] || fail "$f is left after purging"
done <"$work/deb.list"
[ ! -e "$root/var/lib/dpkg/info/lumenkey.postrm" ] || fail "dpkg still lists the package's scripts"
[ ! -L "$enabled" ] || fail "purging left the link to the key-press rule in /etc"
cmp -s "$settings" "$work/settings.before" || fail "the user's settings changed"

echo "package ok: $(basename "$deb"), Depends: $depends"
