# shellcheck shell=bash
# Sourced by the measuring scripts that run the program on a Wayland desktop.
#
# start_sway_desktop FOLDER PIDS: a session bus, sway (headless, pixman, no
# Xwayland) and waybar with its tray, all of FOLDER's own, their process ids
# added to the array named PIDS. Exports XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
# SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_CONFIG_HOME and HOME for what is run
# on it. Sway refuses root: run as root, everything on the desktop runs as
# "nobody", which `as_user` (an array) says how to do for the caller's own
# commands. Ends the script when a part does not start within 20 s.
start_sway_desktop() {
  local folder=$1
  local -n started=$2
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  mkdir -p "$folder/runtime" "$folder/config/waybar"
  chmod 700 "$folder/runtime"
  printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' >"$folder/sway.conf"
  cat >"$folder/config/waybar/config" <<'JSON'
{ "layer": "top", "position": "top", "height": 26,
  "modules-left": [], "modules-center": [], "modules-right": ["tray"],
  "tray": { "icon-size": 18, "spacing": 4 } }
JSON
  printf '* { font-family: sans-serif; font-size: 11px; }\n' >"$folder/config/waybar/style.css"
  if [ ${#as_user[@]} -gt 0 ]; then
    chown -R 65534:65534 "$folder"
  fi
  export XDG_RUNTIME_DIR="$folder/runtime" XDG_CONFIG_HOME="$folder/config" HOME="$folder"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway NO_AT_BRIDGE=1
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK I3SOCK

  export DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/runtime/bus"
  "${as_user[@]}" dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$folder/bus.log" 2>&1 &
  started+=("$!")
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_user[@]}" sway --config "$folder/sway.conf" >"$folder/sway.log" 2>&1 &
  started+=("$!")
  local socket=
  for _ in $(seq 200); do
    socket=$(find "$folder/runtime" -maxdepth 1 -type s -name 'wayland-*' ! -name '*.lock' -printf '%f\n' | head -n 1)
    SWAYSOCK=$(find "$folder/runtime" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n 1)
    [ -n "$socket" ] && [ -n "$SWAYSOCK" ] && [ -S "$folder/runtime/bus" ] && break
    sleep 0.1
  done
  [ -n "$socket" ] && [ -n "$SWAYSOCK" ] || { echo "sway (headless) did not start: $(tail -n 5 "$folder/sway.log")" >&2; exit 1; }
  export WAYLAND_DISPLAY=$socket SWAYSOCK
  "${as_user[@]}" waybar -c "$folder/config/waybar/config" -s "$folder/config/waybar/style.css" \
    >"$folder/waybar.log" 2>&1 &
  started+=("$!")
}
