#!/usr/bin/env bash
# Measures the CPU the program takes while its virtual keyboard window is shown:
# lumenkey --virtual-keyboard in tray mode on an X server of its own (Xvfb, no
# tray, no session bus), for each of three scenes: the default background
# (every key changes on every frame), a solid colour with ripples while xdotool
# types about ten keys a second (a few keys change), and everything off (nothing
# changes). Prints the program's CPU as a percentage of one core.
#
# Usage: scripts/measure-virtual-keyboard.sh [seconds]   (default 20 per scene)
# LUMENKEY_PROGRAM=path measures that binary (its lumenkey-gui.so beside it)
# instead of build/test/bin/lumenkey.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
program=${LUMENKEY_PROGRAM:-build/test/bin/lumenkey}
[ -x "$program" ] || { echo "no program at $program (build the lumenkey target first)" >&2; exit 1; }

source scripts/lib/measure-run.sh
open_measure_workspace

source scripts/lib/start-xvfb.sh
start_xvfb 1280x800x24 helpers
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

scene() {  # name, settings JSON, whether to type
  local name=$1 settings=$2 typing=$3
  mkdir -p "$work/$name/lumenkey"
  printf '%s\n' "$settings" >"$work/$name/lumenkey/settings.json"
  XDG_CONFIG_HOME="$work/$name" QT_QPA_PLATFORM=xcb "$program" --virtual-keyboard >/dev/null 2>"$work/$name.log" &
  local pid=$!
  helpers+=("$pid")
  for _ in $(seq 100); do grep -q "status: Running" "$work/$name.log" && break; sleep 0.1; done
  local typist=
  if [ "$typing" = yes ]; then
    ( while kill -0 "$pid" 2>/dev/null; do
        xdotool type --delay 100 "the quick brown fox jumps over the lazy dog " 2>/dev/null || true
      done ) &
    typist=$!
    helpers+=("$typist")
  fi
  sleep 3  # the window shown and drawn once
  local before after
  before=$(ticks "$pid")
  sleep "$seconds"
  after=$(ticks "$pid")
  [ -n "$typist" ] && kill "$typist" 2>/dev/null
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v n="$name" -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "  %-34s %5.1f %% of a core\n", n, 100 * t / hz / s }'
}

echo "lumenkey --virtual-keyboard on Xvfb $DISPLAY, $seconds s per scene ($program):"
scene "breathing gradient (default)" '{}' no
scene "solid colour, ripples, typing" '{"backgroundType": "solidColor", "effectType": "Ripple"}' yes
scene "background off, no effect" '{"backgroundType": "off", "effectType": "None"}' no
