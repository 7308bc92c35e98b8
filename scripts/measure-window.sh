#!/usr/bin/env bash
# Measures what a window costs the tray mode, as a user runs it: the program
# with its icon in trayer on an X server of its own (Xvfb), or in waybar on
# sway (headless), with a session bus of its own and the emulated keyboard
# (LUMENKEY_EMULATED_KEYBOARD=1). Sway refuses root: run as root, the desktop,
# its bus and the program run as "nobody", who must be able to reach the
# program. Each round
# asks for the preferences window over the bus (ShowPreferences, as
# `lumenkeyctl preferences` does), times the request until the window is
# mapped, samples the resident memory of the program (and of its windows'
# helper, where there is one) while it is open, closes it with Escape as a user
# does, and samples again once things have settled.
#
# Usage: scripts/measure-window.sh [rounds] [trayer|sway] [bus|menu]
#   rounds  windows opened and closed one after another (default 5)
#   trayer  trayer on Xvfb, the window found and closed with xdotool (default)
#   sway    waybar on sway, the window found in sway's tree and closed by sway
#   bus     the window asked for over the bus, as lumenkeyctl does (default)
#   menu    the menu's "Current Background Settings..." clicked over dbusmenu,
#           as a panel does (sway only: trayer's icon has no such menu)
# LUMENKEY_PROGRAM=path measures that binary (with what it loads or starts
# beside it) instead of building build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
desktop=${2:-trayer}
entry=${3:-bus}
case "$rounds" in '' | *[!0-9]* | 0) echo "rounds: a whole number from 1, not '$rounds'" >&2; exit 2 ;; esac
case "$desktop" in trayer | sway) ;; *) echo "desktop: trayer or sway, not '$desktop'" >&2; exit 2 ;; esac
case "$desktop/$entry" in */bus | sway/menu) ;; *) echo "entry: bus, or menu on sway, not '$entry'" >&2; exit 2 ;; esac

program=${LUMENKEY_PROGRAM:-}
if [ -z "$program" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
  cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target lumenkey lumenkey-windows >/dev/null
  program=build/release/bin/lumenkey
fi

source scripts/lib/measure-run.sh
open_measure_workspace
export LUMENKEY_EMULATED_KEYBOARD=1
title='Background Settings'
as_user=()

if [ "$desktop" = trayer ]; then
  source scripts/lib/private-session.sh
  start_private_session 1024x768x24 helpers "$work"
  trayer >"$work/trayer.log" 2>&1 &
  helpers+=($!)
  where="trayer on Xvfb $DISPLAY"
  show_preferences() {
    dbus-send --session --type=method_call --dest=io.github.lumenkey.Lumenkey /io/github/lumenkey/Lumenkey \
      io.github.lumenkey.Lumenkey1.ShowPreferences string:
  }
  # The window's id once it is mapped, else nothing.
  shown_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true; }
  close_window() { xdotool windowfocus --sync "$1" key Escape; }
  QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>"$work/log" &
  pid=$!
else
  source scripts/lib/start-sway.sh
  start_sway_desktop "$work" helpers
  where="waybar on sway (headless, $WAYLAND_DISPLAY)"
  show_preferences() {
    "${as_user[@]}" dbus-send --session --type=method_call --dest=io.github.lumenkey.Lumenkey \
      /io/github/lumenkey/Lumenkey io.github.lumenkey.Lumenkey1.ShowPreferences string:
  }
  shown_window() {
    swaymsg -t get_tree 2>/dev/null | python3 -c '
import json, sys
def find(node):
    if node.get("name") == sys.argv[1] and node.get("visible"):
        return node["id"]
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = find(child)
        if found is not None:
            return found
print(find(json.load(sys.stdin)) or "")' "$title"
  }
  close_window() { swaymsg "[con_id=$1] kill" >/dev/null; }
  # The menu's item as the panel knows it, once the icon is registered.
  menu_item() {
    local items service
    items=$("${as_user[@]}" gdbus call --session --dest org.kde.StatusNotifierWatcher \
      --object-path /StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get \
      org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems)
    service=$(sed -n "s/.*\['\([^'/]*\).*/\1/p" <<<"$items")
    menu_path=$("${as_user[@]}" gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
    menu_service=$service
    menu_id=$("${as_user[@]}" gdbus call --session --dest "$service" --object-path "$menu_path" \
      --method com.canonical.dbusmenu.GetLayout 0 "int32 -1" "[]" |
      grep -o "<([0-9]*, {[^}]*'label': <'Current Background Settings...'>" | grep -o '[0-9][0-9]*' | head -n 1)
    [ -n "$menu_id" ] || { echo "the menu's item was not found on the bus" >&2; exit 1; }
  }
  if [ "$entry" = menu ]; then
    show_preferences() {
      "${as_user[@]}" gdbus call --session --dest "$menu_service" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.Event "$menu_id" "'clicked'" "<int32 0>" "uint32 0" >/dev/null
    }
  fi
  "${as_user[@]}" env -u DISPLAY -u QT_QPA_PLATFORM "$program" >/dev/null 2>"$work/log" &
  pid=$!
fi
for _ in $(seq 200); do grep -q "key sources listening" "$work/log" && break; sleep 0.05; done
grep -q "no system tray yet" "$work/log" && echo "note: the program found no tray at first" >&2
sleep 3  # the icon docked, the first frames sent

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
helper_rss() {
  local helper
  helper=$(pgrep -P "$pid" -x lumenkey-window || true)
  if [ -n "$helper" ]; then rss "$helper"; else echo 0; fi
}

[ "$entry" = menu ] && menu_item
before=$(rss "$pid")
echo "lumenkey (tray, $where), $rounds windows opened and closed from the $entry"
printf '  %-6s %10s %14s %14s %16s %14s\n' round "to mapped" "program open" "helper open" "program closed" "helper closed"
times=()
for ((round = 1; round <= rounds; round++)); do
  start=$(date +%s%N)
  show_preferences
  # Looked for every 10 ms (xdotool's own --sync looks only every half second).
  window=
  for _ in $(seq 2000); do
    window=$(shown_window)
    [ -n "$window" ] && break
    sleep 0.01
  done
  mapped=$(( ($(date +%s%N) - start) / 1000000 ))
  times+=("$mapped")
  sleep 1  # drawn
  open_program=$(rss "$pid")
  open_helper=$(helper_rss)
  close_window "$window"
  for _ in $(seq 100); do [ -z "$(shown_window)" ] && break; sleep 0.05; done
  sleep 3  # a helper ends within two seconds of showing nothing
  closed_program=$(rss "$pid")
  closed_helper=$(helper_rss)
  awk -v r="$round" -v t="$mapped" -v a="$open_program" -v b="$open_helper" -v c="$closed_program" -v d="$closed_helper" \
    'BEGIN { printf "  %-6d %7d ms %10.1f MiB %10.1f MiB %12.1f MiB %10.1f MiB\n", r, t, a / 1024, b / 1024, c / 1024, d / 1024 }'
done
after=$(rss "$pid")
printf '%s\n' "${times[@]}" | sort -n | awk -v b="$before" -v a="$after" '
  { t[NR] = $1 }
  END {
    printf "program before any window: %.1f MiB; after the last one closed: %.1f MiB\n", b / 1024, a / 1024
    printf "request to window mapped: median %d ms, %d to %d ms\n", t[int((NR + 1) / 2)], t[1], t[NR]
  }'
