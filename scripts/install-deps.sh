#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumenkey needs.
# Idempotent: packages already present are left alone. Uses sudo only when not root.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libudev-dev libsystemd-dev libx11-dev libxi-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb-xinput-dev libxcb-xkb-dev
  nlohmann-json3-dev qt6-base-dev qt6-svg-dev libglib2.0-dev libwayland-dev
  # the manual page and the Debian package (dpkg-shlibdeps), and checking them
  scdoc dpkg-dev appstream man-db
  # run: the Qt platform plugin for native Wayland sessions
  qt6-wayland
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  libumockdev-dev umockdev dbus-daemon python3 python3-dbusmock xvfb xdotool libxtst-dev x11-xkb-utils xauth xfonts-base fonts-dejavu-core
  # real desktops for the tray tests: sway (headless) with waybar's tray, and
  # trayer's XEmbed tray on Xvfb; setpriv (util-linux) runs them as "nobody"
  sway waybar trayer util-linux
  # fuzzing: clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}"
