#!/usr/bin/env bash
# Measures the resident memory of a running lumenkey over time while someone
# types: the program runs with the virtual keyboard on an X server of its own
# (Xvfb), where xdotool types about ten keys a second; the X11 key source hears
# them and the engine lights them. Samples VmRSS every 30 s.
#
# Usage: scripts/measure-memory.sh [minutes] [mode]
#   minutes  how long to watch (default 10); the first figure is after 1 minute
#   mode     headless (default) or tray (the GUI module, with a tray host)
# LUMENKEY_PROGRAM=path measures that binary instead of building build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
mode=${2:-headless}

program=${LUMENKEY_PROGRAM:-}
if [ -z "$program" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
  cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target lumenkey >/dev/null
  program=build/release/bin/lumenkey
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An X server of our own, on a display number it picks.
source scripts/lib/start-xvfb.sh
start_xvfb 1024x768x24 pids
unset WAYLAND_DISPLAY

args=(--virtual-keyboard)
if [ "$mode" = headless ]; then
  args+=(--headless)
else
  # The smallest XEmbed tray host, from the tests.
  g++ -O2 -o "$work/tray-host" tests/integration/app/fake_tray_host.cpp -lX11
  "$work/tray-host" >"$work/tray.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q ready "$work/tray.log" && break; sleep 0.1; done
fi

XDG_CONFIG_HOME="$work" QT_QPA_PLATFORM=xcb "$program" "${args[@]}" >/dev/null 2>"$work/log" &
pid=$!
pids+=($pid)

# About ten keys a second, for as long as the measurement runs.
( while kill -0 "$pid" 2>/dev/null; do
    xdotool type --delay 100 "the quick brown fox jumps over the lazy dog " 2>/dev/null || true
  done ) &
pids+=($!)

rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
# Resident pages shared with other processes (the libraries) counted by share.
pss() { awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup"; }
echo "lumenkey ${args[*]} on $DISPLAY, typing about 10 keys/s; VmRSS:"
samples=()
for ((second = 30; second <= minutes * 60; second += 30)); do
  sleep 30
  kb=$(rss)
  samples+=("$kb")
  awk -v s="$second" -v kb="$kb" 'BEGIN { printf "  %5d s  %6.1f MiB\n", s, kb / 1024 }'
done
pss_kb=$(pss)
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
