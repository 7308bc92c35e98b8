#!/usr/bin/env bash
# Counts how often the running program wakes up, per thread, in three states:
#   running  the lighting on, nobody typing (the frame ticks alone);
#   typing   the lighting on, about ten keys a second typed through XTest;
#   stopped  the lighting stopped through the bus (lumenkeyctl stop).
# The program runs as a user runs it: `lumenkey --headless` with an X server of
# its own (Xvfb, the X11 key source connected) and a session bus of its own
# (the program's service on it, which lumenkeyctl talks to), on the emulated
# keyboard (LUMENKEY_EMULATED_KEYBOARD=1) with settings of its own. A wake-up is a context
# switch of one of its threads (voluntary_ctxt_switches plus
# nonvoluntary_ctxt_switches in /proc/PID/task/TID/status), counted over the
# window; a thread that sleeps until something happens counts none while
# nothing happens.
#
# Usage: scripts/measure-wakeups.sh [seconds per state] (default 10)
# LUMENKEY_BUILD=dir uses the lumenkey and lumenkeyctl built there instead of
# building build/measure (Release).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

source scripts/lib/measure-run.sh
use_measure_build lumenkey lumenkeyctl
open_measure_workspace

source scripts/lib/private-session.sh
start_private_session 1024x768x24 helpers "$work"

LUMENKEY_EMULATED_KEYBOARD=1 "$dir/bin/lumenkey" --headless >/dev/null 2>"$work/log" &
pid=$!
sleep 3  # start-up is not what is measured

# "<tid> <name> <switches>" for every thread alive now.
switches() {
  for t in /proc/"$pid"/task/*; do
    awk -v tid="${t##*/}" -v name="$(cat "$t/comm")" \
      '/ctxt_switches/ { n += $2 } END { print tid, name, n }' "$t/status" 2>/dev/null || true
  done
}

# Wake-ups per second over the window, per thread (threads that came or went
# during the window count from zero or up to their end).
window() {
  local label=$1
  switches >"$work/before"
  sleep "$seconds"
  switches >"$work/after"
  awk -v label="$label" -v secs="$seconds" '
    NR == FNR { before[$1] = $3; next }
    { d = $3 - before[$1]; total += d; names[$2] += d }
    END {
      printf "%-8s %7.2f wake-ups/s:", label, total / secs
      for (n in names) printf "  %s %.2f", n, names[n] / secs
      printf "\n"
    }' "$work/before" "$work/after"
}

window running
( end=$((SECONDS + seconds + 1))
  while [ $SECONDS -lt $end ]; do
    xdotool type --delay 100 "the quick brown fox " 2>/dev/null || true
  done ) &
typer=$!
window typing
wait "$typer" || true
"$dir/bin/lumenkeyctl" stop >/dev/null
sleep 1
window stopped
