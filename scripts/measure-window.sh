#!/usr/bin/env bash
# Measures what a window costs the tray mode, as a user runs it: the program
# with its icon in trayer on an X server of its own (Xvfb), a session bus of
# its own and the emulated keyboard (LUMENKEY_EMULATED_KEYBOARD=1). Each round
# asks for the preferences window over the bus (ShowPreferences, as
# `lumenkeyctl preferences` does), times the request until the window is
# mapped, samples the resident memory of the program (and of its windows'
# helper, where there is one) while it is open, closes it with Escape as a user
# does, and samples again once things have settled.
#
# Usage: scripts/measure-window.sh [rounds]
#   rounds  windows opened and closed one after another (default 5)
# LUMENKEY_PROGRAM=path measures that binary (with what it loads or starts
# beside it) instead of building build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

program=${LUMENKEY_PROGRAM:-}
if [ -z "$program" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
  cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target lumenkey lumenkey-windows >/dev/null
  program=build/release/bin/lumenkey
fi

source scripts/lib/measure-run.sh
open_measure_workspace
source scripts/lib/private-session.sh
start_private_session 1024x768x24 helpers "$work"
export LUMENKEY_EMULATED_KEYBOARD=1
trayer >"$work/trayer.log" 2>&1 &
helpers+=($!)

QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>"$work/log" &
pid=$!
for _ in $(seq 200); do grep -q "key sources listening" "$work/log" && break; sleep 0.05; done
grep -q "no system tray yet" "$work/log" && echo "note: the program found no tray at first" >&2
sleep 3  # the icon docked, the first frames sent

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
helper_rss() {
  local helper
  helper=$(pgrep -P "$pid" -x lumenkey-window || true)
  if [ -n "$helper" ]; then rss "$helper"; else echo 0; fi
}
title='^Background Settings$'

before=$(rss "$pid")
echo "lumenkey (tray, trayer on Xvfb $DISPLAY), $rounds windows opened and closed"
printf '  %-6s %10s %14s %14s %16s %14s\n' round "to mapped" "program open" "helper open" "program closed" "helper closed"
times=()
for ((round = 1; round <= rounds; round++)); do
  start=$(date +%s%N)
  dbus-send --session --type=method_call --dest=io.github.lumenkey.Lumenkey /io/github/lumenkey/Lumenkey \
    io.github.lumenkey.Lumenkey1.ShowPreferences string:
  # Looked for every 10 ms (xdotool's own --sync looks only every half second).
  window=
  for _ in $(seq 2000); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.01
  done
  mapped=$(( ($(date +%s%N) - start) / 1000000 ))
  times+=("$mapped")
  sleep 1  # drawn
  open_program=$(rss "$pid")
  open_helper=$(helper_rss)
  xdotool windowfocus --sync "$window" key Escape
  for _ in $(seq 100); do [ -z "$(xdotool search --onlyvisible --name "$title" 2>/dev/null)" ] && break; sleep 0.05; done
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
