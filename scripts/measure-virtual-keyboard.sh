#!/usr/bin/env bash
# Measures the CPU the program takes while its virtual keyboard window is shown:
# lumenkey --virtual-keyboard in tray mode on an X server of its own (Xvfb, no
# tray, no session bus), for each of three scenes: the default background
# (every key changes on every frame), a solid colour with ripples while xdotool
# types about ten keys a second (a few keys change), and everything off (nothing
# changes). Prints the CPU of the program and of its windows' helper together
# (the window is drawn there, from frames the program sends it) as a
# percentage of one core: the run time of their threads in nanoseconds
# (schedstat), for each run and, with more than
# one, the median and spread (lowest to highest) of each scene; the scenes of
# a run follow each other, so the runs spread the machine's other work over all.
#
# Usage: scripts/measure-virtual-keyboard.sh [seconds] [runs]   (default 20 per scene, 1)
# LUMENKEY_PROGRAM=path measures that binary (its lumenkey-windows beside it)
# instead of build/test/bin/lumenkey. LUMENKEY_PERF=prefix records where the
# program spends its time in each scene (perf record -g) into prefix.N.perf,
# and its helper's into prefix.N.helper.perf.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
runs=${2:-1}
case "$runs" in '' | *[!0-9]* | 0) echo "runs: a whole number from 1, not '$runs'" >&2; exit 2 ;; esac
program=${LUMENKEY_PROGRAM:-build/test/bin/lumenkey}
[ -x "$program" ] || { echo "no program at $program (build the lumenkey target first)" >&2; exit 1; }

source scripts/lib/measure-run.sh
open_measure_workspace

source scripts/lib/start-xvfb.sh
start_xvfb 1280x800x24 helpers
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# The run time of every thread the process has, in nanoseconds; a thread
# that ended in between is missed.
thread_ns() {
  local pid
  for pid in "$@"; do cat /proc/"$pid"/task/*/schedstat 2>/dev/null; done | awk '{ n += $1 } END { printf "%d", n }'
}
results="$work/results"
scene_number=0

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
  local before after start end perfs=() helper
  # The window's helper, started by the program when it shows its window (a
  # program that draws its windows itself has none).
  helper=$(pgrep -P "$pid" -x lumenkey-window || true)
  scene_number=$((scene_number + 1))
  if [ -n "${LUMENKEY_PERF:-}" ]; then
    perf record -q -F 10000 -e cpu-clock -g -p "$pid" -o "$LUMENKEY_PERF.$scene_number.perf" >/dev/null 2>&1 &
    perfs+=($!)
    if [ -n "$helper" ]; then
      perf record -q -F 10000 -e cpu-clock -g -p "$helper" -o "$LUMENKEY_PERF.$scene_number.helper.perf" >/dev/null 2>&1 &
      perfs+=($!)
    fi
  fi
  before=$(thread_ns "$pid" $helper)
  start=$(date +%s%N)
  sleep "$seconds"
  after=$(thread_ns "$pid" $helper)
  end=$(date +%s%N)
  local p
  for p in "${perfs[@]}"; do kill -INT "$p"; wait "$p" || true; done
  [ -n "$typist" ] && kill "$typist" 2>/dev/null
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v n="$name" -v t=$((after - before)) -v w=$((end - start)) \
    'BEGIN { printf "  %-34s %5.2f %% of a core\n", n, 100 * t / w }' | tee -a "$results"
}

echo "lumenkey --virtual-keyboard on Xvfb $DISPLAY, $seconds s per scene ($program), with its windows' helper:"
for ((run = 1; run <= runs; run++)); do
  [ "$runs" -gt 1 ] && echo "== run $run of $runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  scene "breathing gradient (default)" '{}' no
  scene "solid colour, ripples, typing" '{"backgroundType": "solidColor", "effectType": "Ripple"}' yes
  scene "background off, no effect" '{"backgroundType": "off", "effectType": "None"}' no
done
if [ "$runs" -gt 1 ]; then
  echo "median (lowest to highest) of $runs runs:"
  python3 - "$results" <<'EOF'
import statistics, sys
scenes = {}
for line in open(sys.argv[1]):
    name, value = line.rsplit(None, 5)[0].strip(), float(line.split()[-5])
    scenes.setdefault(name, []).append(value)
for name, values in scenes.items():
    print("  %-34s %5.2f %% (%.2f to %.2f)" % (name, statistics.median(values), min(values), max(values)))
EOF
fi
