#!/usr/bin/env bash
# Measures what the background that follows the music costs: the running
# program's CPU per frame with "Audio Spectrum" beside the same with "Gradient",
# while music plays into the default output of a sound server of the
# measurement's own (pipewire and wireplumber with a null sink, as the tests
# run them; pw-play plays a generated track of bass notes, chords and noise
# bursts that change every 125 ms). The program runs headless over its virtual
# keyboard; frames are counted on the emulated keyboard through the press
# probe, CPU is every thread's run time (schedstat), the capture's threads
# included.
# Usage: scripts/measure-audio.sh [seconds] [runs]   (default 20, 3)
#   The two backgrounds alternate run by run; each run's figures are printed,
#   then the median of each and the ratio of the medians.
# LUMENKEY_BUILD=dir uses the lumenkey built there instead of building
# build/measure (Release). LUMENKEY_PERF=prefix records where the program spends
# its time over each window (perf record -g) into prefix-RUN-BACKGROUND.data.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
runs=${2:-3}
case "$runs" in '' | *[!0-9]* | 0) echo "runs: a whole number from 1, not '$runs'" >&2; exit 2 ;; esac

source scripts/lib/measure-run.sh
use_measure_build lumenkey
[ -x "$dir/bin/lumenkey" ] || { echo "no lumenkey built in $dir" >&2; exit 1; }
open_measure_workspace

# The sound server, on folders of its own.
sound=(XDG_RUNTIME_DIR="$work/pw" PIPEWIRE_RUNTIME_DIR="$work/pw" XDG_STATE_HOME="$work/state"
       XDG_CONFIG_HOME="$work/pwconfig" HOME="$work/home")
mkdir -p "$work/pw" "$work/state" "$work/pwconfig" "$work/home"
chmod 700 "$work/pw"
source scripts/lib/start-session-bus.sh
start_session_bus helpers
sound+=(DBUS_SESSION_BUS_ADDRESS="$bus")
env "${sound[@]}" pipewire >"$work/pipewire.log" 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -S "$work/pw/pipewire-0" ] && break; sleep 0.1; done
env "${sound[@]}" wireplumber >"$work/wireplumber.log" 2>&1 &
helpers+=($!)
sleep 1
env "${sound[@]}" pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=lumenkey-measure
  media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >/dev/null
for _ in $(seq 100); do
  env "${sound[@]}" pw-dump -N 2>/dev/null | grep -q '"default.audio.sink"' && break
  sleep 0.1
done

python3 - "$work/music.wav" <<'EOF'
import math, random, struct, sys, wave
rate, seconds = 48000, 30
random.seed(7)
notes = [41.2, 55.0, 61.7, 73.4, 82.4, 98.0, 110.0]
frames = bytearray()
step = rate // 8
for s in range(seconds * 8):
    bass = random.choice(notes)
    chord = [bass * 4 * r for r in (1.0, 1.26, 1.5)]
    noise = 0.15 if s % 2 else 0.0
    for i in range(step):
        t = (s * step + i) / rate
        decay = math.exp(-6.0 * i / step)
        v = 0.35 * math.sin(2 * math.pi * bass * t) * (0.5 + 0.5 * decay)
        v += sum(0.1 * math.sin(2 * math.pi * f * t) for f in chord)
        v += noise * decay * random.uniform(-1, 1)
        sample = max(-32767, min(32767, int(v * 32767)))
        frames += struct.pack("<hh", sample, sample)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
EOF
# The track again and again, for as long as the measurement runs.
(while :; do env "${sound[@]}" pw-play "$work/music.wav" >/dev/null 2>&1 || sleep 1; done) &
helpers+=($!)

results=$work/results
ticks_thread() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat") $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$t/status") $(cat "$t/comm")"
  done
}
measure() {
  local background=$1 run=$2
  local config="$work/config-$run-$background"
  mkdir -p "$config/lumenkey"
  printf '{"backgroundType": "%s", "effectType": "None", "bgStaticGradientBrightness": 1.0}\n' "$background" \
    >"$config/lumenkey/settings.json"
  local probe="$work/probe-$run-$background"
  mkfifo "$probe"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$config" \
    PIPEWIRE_RUNTIME_DIR="$work/pw" LUMENKEY_PRESS_PROBE="$probe" \
    "$dir/bin/lumenkey" --headless --virtual-keyboard >/dev/null 2>"$config/log" &
  pid=$!
  sleep 2  # start-up is not what is measured
  exec {probefd}>"$probe"
  echo mark >&"$probefd"
  ticks_thread "$pid" >"$config/threads.start"
  local perf=
  if [ -n "${LUMENKEY_PERF:-}" ]; then
    perf record -q -F 5000 -e cpu-clock -g -p "$pid" -o "$LUMENKEY_PERF-$run-$background.data" >/dev/null 2>&1 &
    perf=$!
  fi
  sleep "$seconds"
  [ -z "$perf" ] || { kill -INT "$perf"; wait "$perf" || true; }
  echo mark >&"$probefd"
  ticks_thread "$pid" >"$config/threads.end"
  exec {probefd}>&-
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
  local frames
  frames=$(awk '/^frames/ {print $2}' "$probe.out" 2>/dev/null || true)
  [ -n "$frames" ] && [ "$frames" -gt 0 ] || { echo "no frames counted; the program's log:" >&2; cat "$config/log" >&2; exit 1; }
  grep -q 'no sound server' "$config/log" && { echo "the program heard no sound server:" >&2; cat "$config/log" >&2; exit 1; }
  awk -v frames="$frames" -v bg="$background" -v run="$run" '
    NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
    { name = $4; for (i = 5; i <= NF; i++) name = name " " $i
      d = $2 - ns[$1]; total += d; per[name] += d; wakes[name] += $3 - sw[$1] }
    END {
      printf "run %d, %-14s %d frames, CPU %.0f us per frame\n", run, bg, frames, total / 1e3 / frames
      for (n in per) if (per[n] / 1e3 / frames >= 1)
        printf "    thread %-16s %5.0f us and %4.1f wake-ups per frame\n", n, per[n] / 1e3 / frames, wakes[n] / frames
      printf "figures %s %.3f\n", bg, total / 1e3 / frames > "/dev/stderr"
    }' "$config/threads.start" "$config/threads.end" 2>>"$results"
}

for ((run = 1; run <= runs; run++)); do
  echo "== run $run of $runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  if ((run % 2)); then order=(gradient audioSpectrum); else order=(audioSpectrum gradient); fi
  for background in "${order[@]}"; do
    measure "$background" "$run"
  done
done
python3 - "$results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.startswith("figures ")]
med = {}
for bg in ("gradient", "audioSpectrum"):
    values = sorted(float(r[2]) for r in rows if r[1] == bg)
    med[bg] = statistics.median(values)
    print("%-14s CPU per frame: median %.0f us (%.0f to %.0f), %d runs" % (bg, med[bg], values[0], values[-1], len(values)))
print("Audio Spectrum / Gradient, CPU per frame: %.2fx" % (med["audioSpectrum"] / med["gradient"]))
EOF
