#!/usr/bin/env bash
# Measures the running program over its virtual keyboard (the emulated keyboard
# keeps its real 600 us read-back pause):
#  - key press -> the frame that shows it fully received by the keyboard, for
#    presses injected at random moments (about 10 per second);
#  - whole-process CPU time per frame sent, beside a bare single-threaded loop
#    (tools/BareFrameLoop.cpp) that sends the same reports to its own emulated
#    keyboard at the same time, in the program's pattern: a frame every 50 ms
#    and one for each of the same presses, coalesced by the same rules.
# Usage: scripts/measure-latency.sh [seconds] [presses per second] [probe|live] [runs]
#   (default 20, 10, probe, 1)
#   probe  the presses reach the program through its press probe; the program
#          runs with no display and no session bus, and latency is measured.
#   live   the program as a user runs it: an X server of its own (Xvfb) whose
#          keys the X11 key source hears, a session bus of its own with the
#          program's service on it; the presses are typed through XTest
#          (xdotool) at the same random moments. Only CPU per frame is
#          compared: the press probe then just counts frames.
#   runs   how many times to measure, one run after another; with more than one,
#          each run's figures are printed, then the median of the ratios.
# LUMENKEY_BUILD=dir uses the lumenkey and tools/bare_frame_loop built there
# instead of building build/measure (Release), e.g. to compare two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
rate=${2:-10}
mode=${3:-probe}
runs=${4:-1}
case "$mode" in probe|live) ;; *) echo "mode: probe or live, not '$mode'" >&2; exit 2 ;; esac
case "$runs" in '' | *[!0-9]* | 0) echo "runs: a whole number from 1, not '$runs'" >&2; exit 2 ;; esac

source scripts/lib/measure-run.sh
use_measure_build lumenkey bare_frame_loop

if [ "$runs" -gt 1 ]; then
  ratios=()
  for ((run = 1; run <= runs; run++)); do
    echo "== run $run of $runs"
    output=$(LUMENKEY_BUILD="$dir" bash "$0" "$seconds" "$rate" "$mode" 1)
    echo "$output"
    ratios+=("$(sed -n 's/.*CPU per frame: \([0-9.]*\)x.*/\1/p' <<<"$output")")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "program / bare loop, CPU per frame, median of %d runs: %.2fx (from %.2fx to %.2fx)\n", NR, m, v[1], v[NR]
  }'
  exit 0
fi
open_measure_workspace

# A dark background and a ripple that lights only the pressed key for a while,
# so the probe can tell the frame that shows a press.
mkdir -p "$work/config/lumenkey"
cat >"$work/config/lumenkey/settings.json" <<'EOF'
{"backgroundType": "off", "effectType": "Ripple", "maxRadius": 0.5, "rippleWidth": 1.0,
 "rippleSpeed": 1.0, "rippleDuration": 0.5}
EOF
mkfifo "$work/presses" "$work/bare-presses"

program_env=(-u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS)
if [ "$mode" = live ]; then
  # An X server and a session bus of the measurement's own.
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
  helpers+=($!)
  read -r -t 20 number <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
  exec {busfd}<> <(:)
  dbus-daemon --session --nofork --nopidfile --print-address="$busfd" >/dev/null 2>&1 &
  helpers+=($!)
  read -r -t 20 bus <&"$busfd" || { echo "dbus-daemon did not start" >&2; exit 1; }
  program_env=(-u WAYLAND_DISPLAY DISPLAY=":$number" DBUS_SESSION_BUS_ADDRESS="$bus")
fi

env "${program_env[@]}" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" LUMENKEY_PRESS_PROBE="$work/presses" \
  "$dir/bin/lumenkey" --headless --virtual-keyboard >/dev/null 2>"$work/log" &
pid=$!

# The whole process in clock ticks (threads that ended included, but 10 ms
# steps), and each thread's run time in nanoseconds, which the comparison uses.
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
thread_ns() {
  for t in /proc/"$pid"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat") $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$t/status") $(cat "$t/comm")"
  done
}

sleep 2  # start-up is not what is measured
exec 3>"$work/presses"
echo mark >&3
start_ticks=$(cpu_ticks)
thread_ns >"$work/threads.start"
start_ns=$(date +%s%N)
# The bare loop gets every press too, at the same moment as the program.
"$dir/tools/bare_frame_loop" "$seconds" --presses "$work/bare-presses" >"$work/bare" &
bare=$!
python3 - "$seconds" "$rate" "$work/bare-presses" "$mode" "${number:-}" <<'EOF' >&3
import os, random, subprocess, sys, time
seconds, rate = float(sys.argv[1]), float(sys.argv[2])
live = sys.argv[4] == "live"
typed_env = dict(os.environ, DISPLAY=":" + sys.argv[5]) if live else None
letters = "thequickbrownfoxjumpsoverthelazydog"
# Read and write: opening never waits for the bare loop.
bare = os.fdopen(os.open(sys.argv[3], os.O_RDWR), "w")
end = time.monotonic() + seconds
cell = 0
while True:
    # Random moments: each press lands anywhere in its slot, unrelated to the
    # program's 50 ms ticks.
    slot = time.monotonic()
    time.sleep(random.uniform(0, 1 / rate))
    if time.monotonic() >= end:
        break
    row, col = divmod(cell % 132, 22)
    cell += 1
    line = "%d %d %d" % (time.monotonic_ns(), row, col)
    if live:
        # Typed through XTest: the X11 key source hears it like any key.
        print(line, file=bare, flush=True)
        subprocess.run(["xdotool", "key", letters[cell % len(letters)]], env=typed_env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        print(line, flush=True)
        print(line, file=bare, flush=True)
    rest = slot + 1 / rate - time.monotonic()
    if rest > 0:
        time.sleep(rest)
EOF
echo mark >&3
end_ticks=$(cpu_ticks)
thread_ns >"$work/threads.end"
end_ns=$(date +%s%N)
wait "$bare"
exec 3>&-
kill -TERM "$pid"
wait "$pid" || true
pid=

if [ ! -s "$work/presses.out" ]; then
  echo "no measurement written; the program's log:" >&2
  cat "$work/log" >&2
  exit 1
fi
sort -n "$work/presses.out" | grep -v frames >"$work/latencies" || true
frames=$(awk '/^frames/ {print $2}' "$work/presses.out")
read -r _ bare_frames _ bare_cpu _ <"$work/bare"
thread_cpu_ns=$(awk 'NR == FNR { start[$1] = $2; next } { sum += $2 - start[$1] } END { printf "%d", sum }' \
  "$work/threads.start" "$work/threads.end")
awk -v mode="$mode" -v t=$((end_ticks - start_ticks)) -v tns="$thread_cpu_ns" -v secs="$seconds" -v hz="$ticks" -v ns=$((end_ns - start_ns)) -v frames="$frames" \
    -v bframes="$bare_frames" -v bcpu="$bare_cpu" -v file="$work/latencies" 'BEGIN {
  n = 0
  while ((getline line < file) > 0) { v[n++] = line + 0 }
  wall = ns / 1e9
  cpu = tns / 1e9
  if (mode == "live") {
    printf "lumenkey --headless --virtual-keyboard, live (X11 source, session bus, keys typed through XTest), %.1f s:\n", wall
  } else {
    if (n == 0) { print "no press was seen on the keyboard"; exit 1 }
    p50 = v[int(0.50 * (n - 1))]; p99 = v[int(0.99 * (n - 1))]; max = v[n - 1]
    printf "lumenkey --headless --virtual-keyboard, %.1f s, %d presses seen:\n", wall, n
    printf "  press -> frame received: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", p50, p99, max
  }
  printf "  frames: %d (%.1f per second)\n", frames, frames / wall
  printf "  CPU: %.4f s (%.2f s in clock ticks), %.0f us per frame\n", cpu, t / hz, 1e6 * cpu / frames
  printf "bare single-threaded loop beside it: %d frames (%.1f per second), CPU %.4f s, %.0f us per frame\n", bframes, bframes / secs, bcpu, 1e6 * bcpu / bframes
  printf "  program / bare loop, CPU per frame: %.2fx\n", (cpu / frames) / (bcpu / bframes)
}'
# Where the program's time goes: each thread's CPU and wake-ups (context
# switches) per frame over the same window.
awk -v frames="$frames" 'NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
  ($1 in ns) { name = $4; for (i = 5; i <= NF; i++) name = name " " $i
    printf "  thread %-16s %4.0f us and %4.1f wake-ups per frame\n", name, ($2 - ns[$1]) / 1e3 / frames, ($3 - sw[$1]) / frames }' \
  "$work/threads.start" "$work/threads.end"
