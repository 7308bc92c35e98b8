# shellcheck shell=bash
# Sourced by the measuring scripts.
#
# start_session_bus PIDS: starts a session bus of the script's own
# (dbus-daemon), adds its process id to the array named PIDS (which the
# script's clean-up ends) and sets `bus` to its address. Ends the script when
# the bus has not said its address within 20 s.
start_session_bus() {
  local -n started=$1
  local busfd
  exec {busfd}<> <(:)
  dbus-daemon --session --nofork --nopidfile --print-address="$busfd" >/dev/null 2>&1 &
  started+=("$!")
  # shellcheck disable=SC2034  # the address is for the script that sourced this
  read -r -t 20 bus <&"$busfd" || { echo "dbus-daemon did not start" >&2; exit 1; }
}
