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
#   silent-logind      a logind (on a stand-in system bus) that never answers
#                      a property question; `lumenkeyctl status` is timed
#   silent-session     a logind that does not even say which session is ours
#   x-killed           the X server killed while keys are typed into it
#   silent-x           an X server that stops answering before the program
#                      starts (SIGSTOP), and goes on 5 s later
# Meanwhile the program's bus connection is pinged every 10 ms: the longest
# ping is how long one turn of its main loop held everything else at most.
# The program runs with LUMENKEY_DEBUG_LOOP=1, which logs its longest
# main-loop turn when it ends. Printed per attack: the longest ping, the
# longest turn, the resident memory after the attack, and whether the program
# is still running (x-killed: how it ended).
#
# Usage: scripts/measure-hostile-peers.sh [attack...]
# LUMENKEY_BUILD=dir: the lumenkey to measure (default: build/measure, built);
# LUMENKEY_TEST_BUILD=dir: where the test helpers are built (default:
# build/test; its tests/lumenkey_hostile_menu_caller and
# tests/lumenkey_hostile_tray_host).
set -euo pipefail
cd "$(dirname "$0")/.."
attacks=("$@")
[ ${#attacks[@]} -gt 0 ] || attacks=(menu destroy-embedder destroy-selection sizes flood silent-logind silent-session
                                     x-killed silent-x)
helpers_dir=${LUMENKEY_TEST_BUILD:-build/test}/tests
for helper in lumenkey_hostile_menu_caller lumenkey_hostile_tray_host; do
  [ -x "$helpers_dir/$helper" ] || { echo "$helpers_dir/$helper is not built (LUMENKEY_TEST_BUILD)" >&2; exit 1; }
done

source scripts/lib/measure-run.sh
use_measure_build lumenkey lumenkey-windows
open_measure_workspace
source scripts/lib/private-session.sh

resident() { awk '/VmRSS/ { print $2 / 1024 " MB" }' "/proc/$1/status" 2>/dev/null || echo "gone"; }
# The run's longest turn; for a run that ended without saying it (the display
# gone ends it at once), the longest turn over 50 ms it logged, else "<50 ms".
longest_turn() {
  local said
  said=$(sed -n 's/^Lumenkey: debug: the longest main-loop turn took \([0-9]*\) ms$/\1 ms/p' "$1")
  [ -z "$said" ] && said=$(sed -n 's/^Lumenkey: debug: a main-loop turn took \([0-9]*\) ms$/\1/p' "$1" |
                             sort -n | tail -n 1)
  [ -z "$said" ] && said="<50"
  case $said in *ms) echo "$said" ;; *) echo "$said ms" ;; esac
}

for attack in "${attacks[@]}"; do
  rm -rf "$work/run"
  run_helpers=()
  start_private_session 640x480x24 run_helpers "$work/run"
  program_env=(LUMENKEY_EMULATED_KEYBOARD=1 LUMENKEY_DEBUG_LOOP=1)
  ctl=
  if [ "$attack" = menu ]; then
    /usr/bin/python3 -m dbusmock -t tests/integration/app/status_notifier_watcher.py >"$work/run/watcher.out" 2>&1 &
    run_helpers+=($!)
  elif [ "$attack" = silent-logind ] || [ "$attack" = silent-session ]; then
    session_bus=$bus
    start_session_bus run_helpers  # stands in for the system bus
    system_bus=$bus
    bus=$session_bus
    logind_args=("$system_bus")
    [ "$attack" = silent-session ] && logind_args+=(--silent-manager)
    /usr/bin/python3 tests/integration/app/silent_logind.py "${logind_args[@]}" >"$work/run/logind.out" 2>&1 &
    run_helpers+=($!)
    program_env+=(DBUS_SYSTEM_BUS_ADDRESS="$system_bus" XDG_SESSION_ID=mine)
  elif [ "$attack" = x-killed ] || [ "$attack" = silent-x ]; then
    :
  else
    args=("$attack")
    [ "$attack" = flood ] && args+=(10)
    "$helpers_dir/lumenkey_hostile_tray_host" "${args[@]}" >"$work/run/tray.out" 2>/dev/null &
    run_helpers+=($!)
  fi
  sleep 1
  [ "$attack" = silent-x ] && kill -STOP "${run_helpers[0]}"
  env "${program_env[@]}" "$dir/bin/lumenkey" >/dev/null 2>"$work/run/log" &
  pid=$!
  sleep 3  # start-up is not what is measured
  if [ "$attack" = x-killed ]; then
    # Typing for the rest of the attack; the server goes a second in.
    (while xdotool type --delay 5 "lumenkey" 2>/dev/null; do :; done) &
    typist=$!
    sleep 1
    kill -KILL "${run_helpers[0]}" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$typist" 2>/dev/null || true
    longest="-"
  elif [ "$attack" = menu ]; then
    "$helpers_dir/lumenkey_hostile_menu_caller" "org.kde.StatusNotifierItem-$pid-1" >"$work/run/caller.out" 2>&1 || true
    longest=$(sed -n 's/^longest ping //p' "$work/run/caller.out")
    [ -n "${LUMENKEY_SHOW:-}" ] && cat "$work/run/caller.out" "$work/run/watcher.out" "$work/run/log" >&2
  else
    seconds=5
    [ "$attack" = flood ] && seconds=14
    [ "$attack" = silent-x ] && (sleep 2 && kill -CONT "${run_helpers[0]}") &
    if [ "$attack" = silent-logind ]; then
      started=$(date +%s%N)
      timeout 30 "$dir/bin/lumenkeyctl" status >/dev/null 2>&1 && ctl=ok || ctl=failed
      ctl="lumenkeyctl status $ctl after $((($(date +%s%N) - started) / 1000000)) ms"
    fi
    longest=$("$helpers_dir/lumenkey_hostile_menu_caller" --ping io.github.lumenkey.Lumenkey "$seconds" |
              sed -n 's/^longest ping //p')
  fi
  if kill -0 "$pid" 2>/dev/null; then state=running; else state="ended ($(tail -n 1 "$work/run/log"))"; fi
  memory=$(resident "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  [ "$attack" = x-killed ] && state="ended ($(grep -v '^Lumenkey: debug' "$work/run/log" | tail -n 1))"
  turn=$(longest_turn "$work/run/log")
  printf '%-18s longest ping %-9s longest turn %-8s resident %-9s %s %s\n' "$attack" "${longest:-?}" \
    "${turn:-?}" "$memory" "$state" "$ctl"
  for p in "${run_helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
done
