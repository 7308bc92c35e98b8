#!/usr/bin/env bash
# Measures the running program over its virtual keyboard (the emulated keyboard
# keeps its real 600 us read-back pause):
#  - key press -> the frame that shows it fully received by the keyboard, for
#    presses injected at random moments (about 10 per second);
#  - CPU time per frame sent, beside a bare single-threaded loop
#    (tools/BareFrameLoop.cpp) that sends the same reports to its own emulated
#    keyboard at the same time, in the program's pattern: a frame every 50 ms
#    and one for each of the same presses, coalesced by the same rules;
#  - whole-process CPU as a share of a core, beside a second bare loop sending
#    the same reports at a plain 20 frames a second: what typing costs over an
#    idle keyboard's lighting.
# Usage: scripts/measure-latency.sh [seconds] [presses per second] [probe|live] [runs]
#   (default 30, 10, probe, 5)
#   probe  the presses reach the program through its press probe; the program
#          runs with no display and no session bus, and latency is measured.
#   live   the program as a user runs it: an X server of its own (Xvfb) whose
#          keys the X11 key source hears, a session bus of its own with the
#          program's service on it; the presses are typed through XTest
#          (xdotool) at the same random moments. Only CPU is compared: the
#          press probe then just counts frames.
#   runs   how many times to measure each build, one run after another; each
#          run's figures are printed, then per build the median of each figure
#          and its spread (lowest to highest).
# LUMENKEY_MEASURE_LAYERS=on|off (live mode only) runs the user's copy on the
# emulated keyboard (LUMENKEY_EMULATED_KEYBOARD=1) in place of the preview, as
# the colours per key come over its bus service; "on" adds them: every one of
# the 100 keys painted (the keyColors setting) and a bus caller that draws live
# colours on all 100 keys 20 times a second, from before the window opens.
# LUMENKEY_MEASURE_INSTRUCTIONS=1 counts, in place of CPU time, the user-space
# instructions per frame of the program and of the bare loop that follows the
# presses, both run under callgrind (valgrind): the same work gives the same
# count to a fraction of a per cent, however loaded the machine, so a change of
# a few per cent in the program's own work shows. What the kernel does for it
# (its wake-ups, the transfers) is not counted: the wake-ups per frame, printed
# beside, tell that share. Latency and CPU times are not measured then.
# LUMENKEY_PERF=file records where the program spends its time over the
# window (perf record -g, cpu-clock samples) into that file, run by run.
# LUMENKEY_BUILD=dir uses the lumenkey and tools/bare_frame_loop built there
# instead of building build/measure (Release). LUMENKEY_BUILDS="dir1 dir2"
# compares builds: their runs alternate (1 2, 2 1, 1 2, ...), so that what else
# the machine does weighs on both alike, each against its own bare loops.
# CPU times are each thread's run time in nanoseconds (schedstat); the machine's
# load average is printed with every run, as the figures are only as quiet as it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
rate=${2:-10}
mode=${3:-probe}
runs=${4:-5}
case "$mode" in probe|live) ;; *) echo "mode: probe or live, not '$mode'" >&2; exit 2 ;; esac
case "$runs" in '' | *[!0-9]* | 0) echo "runs: a whole number from 1, not '$runs'" >&2; exit 2 ;; esac
case "${LUMENKEY_MEASURE_LAYERS:-}" in '' | on | off) ;; *) echo "LUMENKEY_MEASURE_LAYERS: on or off" >&2; exit 2 ;; esac
case "${LUMENKEY_MEASURE_INSTRUCTIONS:-}" in '' | 1) ;; *) echo "LUMENKEY_MEASURE_INSTRUCTIONS: 1 or unset" >&2; exit 2 ;; esac
if [ -n "${LUMENKEY_MEASURE_INSTRUCTIONS:-}" ] && ! command -v callgrind_control >/dev/null; then
  echo "LUMENKEY_MEASURE_INSTRUCTIONS needs valgrind's callgrind (scripts/install-deps.sh test installs it)" >&2
  exit 2
fi
if [ -n "${LUMENKEY_MEASURE_LAYERS:-}" ] && [ "$mode" != live ]; then
  echo "LUMENKEY_MEASURE_LAYERS needs the live mode (the live colours come over the session bus)" >&2
  exit 2
fi

source scripts/lib/measure-run.sh
if [ -z "${LUMENKEY_MEASURE_ONE:-}" ]; then
  if [ -n "${LUMENKEY_BUILDS:-}" ]; then
    read -ra builds <<<"$LUMENKEY_BUILDS"
  else
    use_measure_build lumenkey bare_frame_loop
    builds=("$dir")
  fi
  for b in "${builds[@]}"; do
    [ -x "$b/bin/lumenkey" ] && [ -x "$b/tools/bare_frame_loop" ] ||
      { echo "no lumenkey and tools/bare_frame_loop built in $b" >&2; exit 1; }
  done
  results=$(mktemp)
  trap 'rm -f "$results"' EXIT
  for ((run = 1; run <= runs; run++)); do
    order=()
    for ((i = 0; i < ${#builds[@]}; i++)); do
      if ((run % 2)); then order+=("$i"); else order=("$i" "${order[@]}"); fi
    done
    for i in "${order[@]}"; do
      echo "== run $run of $runs, ${builds[i]} (load average $(cut -d' ' -f1-3 /proc/loadavg))"
      if output=$(LUMENKEY_MEASURE_ONE=1 LUMENKEY_BUILD="${builds[i]}" bash "$0" "$seconds" "$rate" "$mode" 1 2>&1); then
        grep -v '^figures ' <<<"$output" || true
        echo "$i $(sed -n 's/^figures //p' <<<"$output")" >>"$results"
      else
        echo "$output"
        echo "  (this run failed; it is left out)"
      fi
    done
  done
  python3 - "$results" "$mode" "$seconds" "$rate" "${builds[@]}" <<'EOF'
import statistics, sys
results, mode, seconds, rate, builds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
rows = [line.split() for line in open(results) if len(line.split()) == 11]
figures = [  # column, label, format
    (1, "CPU per frame, program / bare loop", "%.3fx"),
    (2, "whole CPU, program / bare loop at 20 frames/s", "%.3fx"),
    (3, "program, % of a core", "%.2f %%"),
    (4, "bare loop at 20 frames/s, % of a core", "%.2f %%"),
    (5, "program, frames per second", "%.1f"),
    (6, "press -> frame received, p50", "%.2f ms"),
    (7, "press -> frame received, p99", "%.2f ms"),
    (8, "instructions per frame, program / bare loop", "%.3fx"),
    (9, "program, instructions per frame", "%.0f"),
    (10, "  of which its main thread", "%.0f"),
]
print("%s, %s s per run, %s presses a second:" % (mode, seconds, rate))
# The bare loop at 20 frames a second is the same yardstick in every run: the
# median over all of them is steadier than any one run's.
yardstick = statistics.median(float(r[4]) for r in rows if r[4] != "-") if rows and rows[0][4] != "-" else 0
for i, build in enumerate(builds):
    mine = [r for r in rows if r[0] == str(i)]
    print("%s: %d runs" % (build, len(mine)))
    for column, label, form in figures:
        values = sorted(float(r[column]) for r in mine if r[column] != "-")
        if values:
            print("  %-48s median %s (%s to %s)" % (label, form % statistics.median(values),
                                                    form % values[0], form % values[-1]))
    if mine and yardstick > 0 and rows[0][4] != "-":
        print("  %-48s %.3fx" % ("whole CPU / the 20 frames/s loop of all runs",
                                 statistics.median(float(r[3]) for r in mine) / yardstick))
EOF
  exit 0
fi

dir=$LUMENKEY_BUILD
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
  source scripts/lib/start-session-bus.sh
  start_session_bus helpers
  program_env=(-u WAYLAND_DISPLAY DISPLAY=":$number" DBUS_SESSION_BUS_ADDRESS="$bus")
fi

# Counted: the program and the bare loop run under callgrind, one file per
# thread; the program's counters are zeroed when the window opens and written
# out when it closes.
counting=${LUMENKEY_MEASURE_INSTRUCTIONS:-}
counted=()
bare_counted=()
if [ -n "$counting" ]; then
  counted=(valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/program.%p")
  bare_counted=(valgrind --tool=callgrind --callgrind-out-file="$work/bare.callgrind")
  # The bare loop's own start-up, taken off its count: a run of no frames.
  valgrind --tool=callgrind --callgrind-out-file="$work/bare-start.callgrind" "$dir/tools/bare_frame_loop" 0.001 1 \
    >/dev/null 2>&1
fi

program_args=(--headless --virtual-keyboard)
if [ -n "${LUMENKEY_MEASURE_LAYERS:-}" ]; then
  program_env+=(LUMENKEY_EMULATED_KEYBOARD=1)
  program_args=(--headless)
fi
env "${program_env[@]}" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" LUMENKEY_PRESS_PROBE="$work/presses" \
  "${counted[@]}" "$dir/bin/lumenkey" "${program_args[@]}" >/dev/null 2>"$work/log" &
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

if [ "${LUMENKEY_MEASURE_LAYERS:-}" = on ]; then
  # The system's python, which has the D-Bus bindings the tests use.
  DBUS_SESSION_BUS_ADDRESS="$bus" /usr/bin/python3 - <<'EOF' &
import random, sys, time
import dbus
for _ in range(100):
    try:
        bus = dbus.SessionBus()
        lumenkey = dbus.Interface(bus.get_object("io.github.lumenkey.Lumenkey", "/io/github/lumenkey/Lumenkey"),
                                  "io.github.lumenkey.Lumenkey1")
        lumenkey.SetKeyColors({"all": "#203050"})
        break
    except dbus.DBusException:
        time.sleep(0.1)
else:
    sys.exit("the program did not answer on the bus")
names = [str(key[0]) for key in lumenkey.ListKeys()]
while True:
    shade = "#%02x%02x%02x" % (random.randrange(256), random.randrange(256), random.randrange(256))
    lumenkey.SetLiveColors({name: shade for name in names}, 1.0)
    time.sleep(0.05)
EOF
  helpers+=($!)
fi
# Start-up is not what is measured (under callgrind it takes many times longer).
if [ -n "$counting" ]; then sleep 20; else sleep 2; fi
if [ "$mode" = live ]; then
  # The first key XTest types makes the server announce a new keyboard, and
  # the program reads the keymap again (some milliseconds, once): typed now,
  # before the window, as a user's first key is long before any measurement.
  DISPLAY=":$number" xdotool key Escape >/dev/null 2>&1 || true
  sleep 1
fi
exec 3>"$work/presses"
echo mark >&3
if [ -n "$counting" ]; then callgrind_control -z "$pid" >/dev/null 2>&1; fi
start_ticks=$(cpu_ticks)
thread_ns >"$work/threads.start"
start_ns=$(date +%s%N)
# The bare loop gets every press too, at the same moment as the program.
"${bare_counted[@]}" "$dir/tools/bare_frame_loop" "$seconds" --presses "$work/bare-presses" >"$work/bare" 2>/dev/null &
bare=$!
"$dir/tools/bare_frame_loop" "$seconds" 20 >"$work/bare20" &
bare20=$!
if [ -n "${LUMENKEY_PERF:-}" ]; then
  perf record -q -F 10000 -e cpu-clock -g -p "$pid" -o "$LUMENKEY_PERF" >/dev/null 2>&1 &
  perf=$!
fi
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
if [ -n "$counting" ]; then callgrind_control -d "$pid" >/dev/null 2>&1; fi
end_ticks=$(cpu_ticks)
thread_ns >"$work/threads.end"
end_ns=$(date +%s%N)
if [ -n "${perf:-}" ]; then kill -INT "$perf"; wait "$perf" || true; fi
wait "$bare" "$bare20"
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
read -r _ bare20_frames _ bare20_cpu _ <"$work/bare20"
# Threads that started within the window count from their start; one that
# ended within it is missed (the clock-tick figure beside it has them all).
thread_cpu_ns=$(awk 'NR == FNR { start[$1] = $2; next } { sum += $2 - start[$1] } END { printf "%d", sum }' \
  "$work/threads.start" "$work/threads.end")
# Instructions: the window's dump of each of the program's threads (the main
# thread's file ends in -01), and the bare loop's whole run less its start-up.
instructions="- - -"
if [ -n "$counting" ]; then
  summary() { awk '/^summary:/ { n += $2 } END { printf "%d", n }' "$@"; }
  dumps=("$work"/program.*.1-*)
  instructions="$(summary "${dumps[@]}") $(summary "$work"/program.*.1-01) \
$(($(summary "$work/bare.callgrind") - $(summary "$work/bare-start.callgrind")))"
fi
awk -v mode="$mode" -v t=$((end_ticks - start_ticks)) -v tns="$thread_cpu_ns" -v secs="$seconds" -v hz="$ticks" -v ns=$((end_ns - start_ns)) -v frames="$frames" \
    -v bframes="$bare_frames" -v bcpu="$bare_cpu" -v b20frames="$bare20_frames" -v b20cpu="$bare20_cpu" \
    -v file="$work/latencies" -v instructions="$instructions" 'BEGIN {
  n = 0
  while ((getline line < file) > 0) { v[n++] = line + 0 }
  wall = ns / 1e9
  cpu = tns / 1e9
  p50 = "-"; p99 = "-"
  if (mode == "live") {
    printf "lumenkey --headless --virtual-keyboard, live (X11 source, session bus, keys typed through XTest), %.1f s:\n", wall
  } else {
    if (n == 0) { print "no press was seen on the keyboard"; exit 1 }
    p50 = v[int(0.50 * (n - 1))]; p99 = v[int(0.99 * (n - 1))]; max = v[n - 1]
    printf "lumenkey --headless --virtual-keyboard, %.1f s, %d presses seen:\n", wall, n
    printf "  press -> frame received: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", p50, p99, max
  }
  printf "  frames: %d (%.1f per second)\n", frames, frames / wall
  printf "  CPU: %.4f s (%.2f s in clock ticks), %.0f us per frame, %.2f %% of a core\n", cpu, t / hz, 1e6 * cpu / frames, 100 * cpu / wall
  printf "bare single-threaded loop beside it: %d frames (%.1f per second), CPU %.4f s, %.0f us per frame\n", bframes, bframes / secs, bcpu, 1e6 * bcpu / bframes
  printf "bare loop at 20 frames a second beside it: %d frames, CPU %.4f s, %.2f %% of a core\n", b20frames, b20cpu, 100 * b20cpu / secs
  frame_ratio = (cpu / frames) / (bcpu / bframes)
  whole_ratio = (cpu / wall) / (b20cpu / secs)
  printf "  program / bare loop, CPU per frame: %.2fx; whole CPU / bare loop at 20 frames a second: %.2fx\n", frame_ratio, whole_ratio
  split(instructions, counted, " ")
  if (counted[1] == "-") {
    printf "figures %.4f %.4f %.4f %.4f %.2f %s %s - - -\n", frame_ratio, whole_ratio, 100 * cpu / wall, 100 * b20cpu / secs, frames / wall, p50, p99
    exit 0
  }
  # Under callgrind the times above are those of valgrind: only the counts tell.
  program = counted[1] / frames; main = counted[2] / frames; bare = counted[3] / bframes
  printf "  instructions per frame (user space, callgrind): program %.0f (main thread %.0f), bare loop %.0f: %.3fx\n", program, main, bare, program / bare
  printf "figures - - - - %.2f - - %.4f %.0f %.0f\n", frames / wall, program / bare, program, main
}'
# Where the program's time goes: each thread's CPU and wake-ups (context
# switches) per frame over the same window.
awk -v frames="$frames" 'NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
  { name = $4; for (i = 5; i <= NF; i++) name = name " " $i
    printf "  thread %-16s %4.0f us and %4.1f wake-ups per frame\n", name, ($2 - ns[$1]) / 1e3 / frames, ($3 - sw[$1]) / frames }' \
  "$work/threads.start" "$work/threads.end"
