#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Lumenkey needs for what it is asked for:
#   run    running a build of it (the libraries it links, the Wayland plugin, a session bus)
#   build  building the program, its manual pages and the Debian package
#   test   the tests, benchmarks and fuzzers (scripts/test.sh, bench.sh, fuzz.sh)
# Usage: install-deps.sh [--print] [run] [build] [test]   (none: all three, as run.sh and test.sh need)
# Idempotent: packages already present are left alone. Uses sudo only when not root.
# --print installs nothing: it prints what apt-get install would be given, on
# one line (scripts/measure-deps.sh counts what that pulls into a fresh root).
set -euo pipefail

run=(
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6svg6 qt6-wayland
  libudev1 libsystemd0 libx11-6 libxi6 libxkbcommon0 libxkbcommon-x11-0 libxcb-xinput0 libxcb-xkb1
  libwayland-client0
  dbus-user-session
  # the music background: the sound server's client library and the FFT
  libpipewire-0.3-0 libkissfft-float131
)
# Every Build-Depends of debian/control is here, and what dpkg-buildpackage
# itself needs on a minimal Debian: build-essential (which it checks for),
# debhelper (which brings file, for dh_strip and dh_shlibdeps).
build=(
  build-essential cmake g++ make pkg-config
  libudev-dev libsystemd-dev libx11-dev libxi-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb-xinput-dev libxcb-xkb-dev
  nlohmann-json3-dev qt6-base-dev qt6-svg-dev libwayland-dev
  libpipewire-0.3-dev libkissfft-dev
  # the manual pages, and the Debian package
  scdoc dpkg-dev debhelper file
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev libglib2.0-dev
  libumockdev-dev umockdev dbus-daemon python3 python3-dbusmock xvfb xdotool libxtst-dev x11-xkb-utils xauth xfonts-base fonts-dejavu-core
  # real desktops for the tray tests: sway (headless) with waybar's tray, and
  # trayer's XEmbed tray on Xvfb; setpriv (util-linux) runs them as "nobody"
  sway waybar trayer util-linux
  # the panels of GNOME Shell (with the AppIndicator extension), Xfce, LXQt
  # and KDE Plasma (plasmashell, its desktop shell, kded5 its tray watcher) on
  # Xvfb, xfwm4 their window manager (and the windows' in their fit test);
  # GNOME's font, and Qt's GTK theme through which GNOME hands it over
  gnome-shell gnome-shell-extension-appindicator xfce4-panel lxqt-panel
  plasma-workspace plasma-desktop kded5
  xfwm4 fonts-cantarell qt6-gtk-platformtheme
  # a private sound server for the music background's tests: pipewire and
  # wireplumber with a null sink, tones played with pw-play (pipewire-bin)
  pipewire wireplumber pipewire-bin
  # checking the installed files and the package
  appstream man-db lintian
  # fuzzing: clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  # instructions counted per frame (scripts/measure-latency.sh): callgrind
  valgrind
)

print=false
if [ "${1:-}" = --print ]; then
  print=true
  shift
fi
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(run build test)
packages=()
# Running and building need nothing a package merely recommends; the test tools
# are taken as Debian recommends them.
recommends=(--no-install-recommends)
for purpose in "${wanted[@]}"; do
  case "$purpose" in
    run) packages+=("${run[@]}") ;;
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}"); recommends=() ;;
    *) echo "install-deps.sh: unknown purpose '$purpose' (run, build or test)" >&2; exit 2 ;;
  esac
done

if $print; then
  echo "${recommends[*]}${recommends:+ }${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# apt-get runs through env as root and through sudo otherwise, both of which
# take DEBIAN_FRONTEND=noninteractive before the command: sudo clears the
# caller's environment, and a package's configuration question (the keyboard's
# layout, the display manager) would otherwise stop the install on a terminal.
as_root=(env)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get install ${recommends[*]}${recommends:+ }${missing[*]}" >&2
    echo "or install sudo and add yourself to the sudo group, then run this again." >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${recommends[@]}" "${missing[@]}"
