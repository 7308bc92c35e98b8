# shellcheck shell=bash
# Sourced by the measuring scripts that run the program as a user runs it, on
# a desktop of their own.
source scripts/lib/start-xvfb.sh
source scripts/lib/start-session-bus.sh

# start_private_session SCREEN PIDS FOLDER: an X server (start_xvfb SCREEN
# PIDS) and a session bus (start_session_bus PIDS) of the script's own,
# exported, with FOLDER as the runtime folder and FOLDER/config as where
# settings live; no Wayland display.
start_private_session() {
  start_xvfb "$1" "$2"
  start_session_bus "$2"
  mkdir -p "$3/config"
  export DBUS_SESSION_BUS_ADDRESS="$bus" XDG_CONFIG_HOME="$3/config" XDG_RUNTIME_DIR="$3"
  unset WAYLAND_DISPLAY
}
