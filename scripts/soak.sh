#!/usr/bin/env bash
# A soak run: the program's headless pieces over the emulated keyboard for the
# given number of minutes (default 10), under busy replies, failed transfers,
# short glitches, unplug and replug, stop and start, settings changes and key
# presses. Prints crashes, hangs, rows after a stop, threads, fds and memory at
# start and end, and whether the keyboard showed our frames after every glitch.
#
#   scripts/soak.sh [minutes] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
seed=${2:-$RANDOM$RANDOM}
jobs=${LUMENKEY_JOBS:-2}

bash scripts/install-deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j"$jobs" --target lumenkey_soak >/dev/null

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%.0f", m * 60 }')
status=0
build/test/tools/lumenkey_soak "$seconds" "$seed" || status=$?
case $status in
  0) echo "crashes: 0" ;;
  1) echo "crashes: 0 (but see the problems above)" ;;
  3) echo "crashes: 0; the run HUNG (see above)" ;;
  *)
    if [ "$status" -gt 128 ]; then
      echo "crashes: 1 (signal $((status - 128)); rerun with seed $seed)"
    else
      echo "the soak driver failed to run (exit status $status)"
    fi
    ;;
esac
exit "$status"
