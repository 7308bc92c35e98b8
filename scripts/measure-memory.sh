#!/usr/bin/env bash
# Measures the resident memory of a running lumenkey over time while someone
# types: the program runs with the virtual keyboard on an X server of its own
# (Xvfb), where xdotool types about ten keys a second; the X11 key source hears
# them and the engine lights them. Samples VmRSS every 30 s.
#
# Usage: scripts/measure-memory.sh [minutes] [mode]
#   minutes  how long to watch (default 10); the first figure is after 1 minute
#   mode     headless (default): `lumenkey --headless --virtual-keyboard`;
#            tray: the program as a user runs it from a desktop, with its icon
#            in a tray host and no window open, on the emulated
#            keyboard (LUMENKEY_EMULATED_KEYBOARD=1: the preview's
#            --virtual-keyboard would open its keyboard window), with a session
#            bus of its own.
# LUMENKEY_MAPPINGS=N also lists the N mappings (libraries, heap) with the
# most resident memory at the end, from /proc/PID/smaps.
# LUMENKEY_PROGRAM=path measures that binary (its windows' helper beside it)
# instead of building build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
mode=${2:-headless}

program=${LUMENKEY_PROGRAM:-}
if [ -z "$program" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
  targets=(lumenkey)
  [ "$mode" = tray ] && targets+=(lumenkey-windows)
  cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target "${targets[@]}" >/dev/null
  program=build/release/bin/lumenkey
fi

source scripts/lib/measure-run.sh
open_measure_workspace

# An X server of our own, on a display number it picks.
source scripts/lib/start-xvfb.sh
start_xvfb 1024x768x24 helpers
unset WAYLAND_DISPLAY

if [ "$mode" = headless ]; then
  args=(--headless --virtual-keyboard)
else
  args=()
  export LUMENKEY_EMULATED_KEYBOARD=1 XDG_RUNTIME_DIR="$work"
  source scripts/lib/start-session-bus.sh
  start_session_bus helpers
  export DBUS_SESSION_BUS_ADDRESS="$bus"
  # The smallest XEmbed tray host, from the tests.
  g++ -O2 -o "$work/tray-host" tests/integration/app/fake_tray_host.cpp -lX11
  "$work/tray-host" >"$work/tray.log" 2>&1 &
  helpers+=($!)
  for _ in $(seq 100); do grep -q ready "$work/tray.log" && break; sleep 0.1; done
fi

XDG_CONFIG_HOME="$work" QT_QPA_PLATFORM=xcb "$program" ${args[@]+"${args[@]}"} >/dev/null 2>"$work/log" &
pid=$!

# About ten keys a second, for as long as the measurement runs.
( while kill -0 "$pid" 2>/dev/null; do
    xdotool type --delay 100 "the quick brown fox jumps over the lazy dog " 2>/dev/null || true
  done ) &
helpers+=($!)

rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
# Resident pages shared with other processes (the libraries) counted by share.
pss() { awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup"; }
echo "lumenkey ${args[*]-} ($mode) on $DISPLAY, typing about 10 keys/s; VmRSS:"
samples=()
for ((second = 30; second <= minutes * 60; second += 30)); do
  sleep 30
  kb=$(rss)
  samples+=("$kb")
  awk -v s="$second" -v kb="$kb" 'BEGIN { printf "  %5d s  %6.1f MiB\n", s, kb / 1024 }'
done
pss_kb=$(pss)
if [ "${LUMENKEY_MAPPINGS:-0}" -gt 0 ]; then
  echo "largest resident mappings:"
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anonymous]" : $6 } /^Rss:/ { kb[name] += $2 }
       END { for (n in kb) printf "%8.1f MiB  %s\n", kb[n] / 1024, n }' "/proc/$pid/smaps" |
    sort -rn | head -n "$LUMENKEY_MAPPINGS"
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true

printf '%s\n' "${samples[@]}" | awk -v m="$minutes" '
  NR == 2 { minute = $1 }
  { if (NR == 1 || $1 < low) low = $1; if ($1 > high) high = $1; last = $1 }
  END {
    printf "after 1 minute: %.1f MiB; over %d minutes: %.1f to %.1f MiB, last %.1f MiB (%+.1f MiB since minute 1)\n",
           minute / 1024, m, low / 1024, high / 1024, last / 1024, (last - minute) / 1024
  }'
awk -v kb="$pss_kb" 'BEGIN { printf "proportional share at the end (PSS): %.1f MiB\n", kb / 1024 }'
grep -c "Lumenkey: status: Idle" "$work/log" >/dev/null && echo "stopped cleanly (status Idle)" || true
