#!/usr/bin/env bash
# Measures a running lumenkey: CPU time and memory while it drives the virtual
# keyboard headless at 20 frames per second, then stops it with SIGTERM.
# Usage: scripts/measure-running.sh [seconds]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"${LUMENKEY_JOBS:-2}" --target lumenkey >/dev/null

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" \
  build/release/bin/lumenkey --headless --virtual-keyboard >/dev/null 2>"$config/log" &
pid=$!

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

sleep 2  # start-up is not what is measured
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(cpu_ticks)
end_ns=$(date +%s%N)
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
hwm_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")

kill -TERM "$pid"
wait "$pid" || true

awk -v t=$((end_ticks - start_ticks)) -v hz="$ticks" -v ns=$((end_ns - start_ns)) \
    -v rss="$rss_kb" -v hwm="$hwm_kb" -v th="$threads" 'BEGIN {
  wall = ns / 1e9
  printf "lumenkey --headless --virtual-keyboard over %.1f s:\n", wall
  printf "  CPU: %.2f%% of one core (%.3f s of CPU time)\n", 100 * (t / hz) / wall, t / hz
  printf "  memory: %.1f MiB resident, %.1f MiB peak; %d threads\n", rss / 1024, hwm / 1024, th
}'
grep -q "Lumenkey: status: Idle" "$config/log" && echo "  stopped cleanly (status Idle after SIGTERM)"
