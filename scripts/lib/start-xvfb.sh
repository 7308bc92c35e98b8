# shellcheck shell=bash
# Sourced by the measuring scripts.
#
# start_xvfb SCREEN PIDS: starts an X server of the script's own (Xvfb, SCREEN
# as WIDTHxHEIGHTxDEPTH) on a display number it picks itself, adds its process
# id to the array named PIDS (which the script's clean-up ends), sends its
# output to $work/xvfb.log and exports DISPLAY. Ends the script when the server
# has not named its display within 20 s.
start_xvfb() {
  local -n started=$2
  local displayfd number
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -nolisten tcp -screen 0 "$1" >"$work/xvfb.log" 2>&1 &
  started+=("$!")
  read -r -t 20 number <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
}
