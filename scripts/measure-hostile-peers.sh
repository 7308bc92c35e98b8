#!/usr/bin/env bash
# How long hostile panels and trays keep the running program from answering,
# and what they leave of its memory. For each attack the program runs as the
# user's copy in tray mode (LUMENKEY_EMULATED_KEYBOARD=1, settings of its own)
# on an X server and a session bus of the script's own:
#   menu               a StatusNotifierItem panel (python3-dbusmock's watcher)
#                      whose caller asks the dbusmenu 10,000 ids × 200,000
#                      names, one id 700,000 times, and more
#   destroy-embedder   an XEmbed tray that destroys the icon's embedder
#   destroy-selection  an XEmbed tray that destroys its own selection window
#   sizes              an XEmbed tray that sends 0×0 and 32767×32767
#   flood              an XEmbed tray that floods the icon with Expose and
#                      ConfigureNotify for 10 s
# Meanwhile the program's bus connection is pinged every 10 ms: the longest
# ping is how long one turn of its main loop held everything else at most.
# Printed per attack: the longest ping, the resident memory after the attack,
# and whether the program is still running.
#
# Usage: scripts/measure-hostile-peers.sh [attack...]
# LUMENKEY_BUILD=dir: the lumenkey to measure (default: build/measure, built);
# LUMENKEY_TEST_BUILD=dir: where the test helpers are built (default:
# build/test; its tests/lumenkey_hostile_menu_caller and
# tests/lumenkey_hostile_tray_host).
set -euo pipefail
cd "$(dirname "$0")/.."
attacks=("$@")
[ ${#attacks[@]} -gt 0 ] || attacks=(menu destroy-embedder destroy-selection sizes flood)
helpers_dir=${LUMENKEY_TEST_BUILD:-build/test}/tests
for helper in lumenkey_hostile_menu_caller lumenkey_hostile_tray_host; do
  [ -x "$helpers_dir/$helper" ] || { echo "$helpers_dir/$helper is not built (LUMENKEY_TEST_BUILD)" >&2; exit 1; }
done

source scripts/lib/measure-run.sh
use_measure_build lumenkey lumenkey-gui
open_measure_workspace
source scripts/lib/private-session.sh

resident() { awk '/VmRSS/ { print $2 / 1024 " MB" }' "/proc/$1/status" 2>/dev/null || echo "gone"; }

for attack in "${attacks[@]}"; do
  rm -rf "$work/run"
  run_helpers=()
  start_private_session 640x480x24 run_helpers "$work/run"
  if [ "$attack" = menu ]; then
    /usr/bin/python3 -m dbusmock -t tests/integration/app/status_notifier_watcher.py >"$work/run/watcher.out" 2>&1 &
    run_helpers+=($!)
  else
    args=("$attack")
    [ "$attack" = flood ] && args+=(10)
    "$helpers_dir/lumenkey_hostile_tray_host" "${args[@]}" >"$work/run/tray.out" 2>/dev/null &
    run_helpers+=($!)
  fi
  sleep 1
  LUMENKEY_EMULATED_KEYBOARD=1 "$dir/bin/lumenkey" >/dev/null 2>"$work/run/log" &
  pid=$!
  sleep 3  # start-up is not what is measured
  if [ "$attack" = menu ]; then
    "$helpers_dir/lumenkey_hostile_menu_caller" "org.kde.StatusNotifierItem-$pid-1" >"$work/run/caller.out" 2>&1 || true
    longest=$(sed -n 's/^longest ping //p' "$work/run/caller.out")
    [ -n "${LUMENKEY_SHOW:-}" ] && cat "$work/run/caller.out" "$work/run/watcher.out" "$work/run/log" >&2
  else
    seconds=5
    [ "$attack" = flood ] && seconds=14
    longest=$("$helpers_dir/lumenkey_hostile_menu_caller" --ping io.github.lumenkey.Lumenkey "$seconds" |
              sed -n 's/^longest ping //p')
  fi
  if kill -0 "$pid" 2>/dev/null; then state=running; else state="ended ($(tail -n 1 "$work/run/log"))"; fi
  printf '%-18s longest ping %-9s resident %-9s %s\n' "$attack" "${longest:-?}" "$(resident "$pid")" "$state"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  for p in "${run_helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
done
