# shellcheck shell=bash
# Sourced by the measuring scripts that run the program beside helpers of
# their own (an X server, a bus, a typist).
#
# use_measure_build TARGET...: sets `dir` to the build named in LUMENKEY_BUILD
# or else installs what a build needs and builds TARGETs in build/measure
# (Release, with the tools).
use_measure_build() {
  dir=${LUMENKEY_BUILD:-}
  if [ -z "$dir" ]; then
    bash scripts/install-deps.sh
    dir=build/measure
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMENKEY_BUILD_TESTS=OFF -DLUMENKEY_BUILD_BENCH=ON >/dev/null
    cmake --build "$dir" -j"${LUMENKEY_JOBS:-2}" --target "$@" >/dev/null
  fi
}

# open_measure_workspace: a scratch folder `work`, the program's `pid` and the
# helpers' process ids in `helpers`; at exit the program is asked to end, the
# helpers are ended and the folder goes.
open_measure_workspace() {
  work=$(mktemp -d)
  pid=
  helpers=()
  trap close_measure_workspace EXIT
}

close_measure_workspace() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
