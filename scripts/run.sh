#!/usr/bin/env bash
# Installs what is missing, builds the release build of the program (no tests) and starts it with
# the given files. When no controller is configured (none of the VEDIDOZ_DSP_* variables is set),
# the controller stand-in plays one on loopback for as long as the program runs. A start while
# the program already runs hands its files to it and ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build=${VZ_RELEASE_BUILD_DIR:-$top/build/release}
program="$build/app/vedidoz"

# Already running (the instance lock is held): this start only hands its files over, at once,
# with the program that runs (no package check, no build).
runtime=${XDG_RUNTIME_DIR:-}
if [[ "$runtime" == /* ]]; then lockdir="$runtime/vedidoz"; else lockdir="/tmp/vedidoz-$(id -u)"; fi
lock="$lockdir/Vedidoz%20converter%20DSP%20Global%20Mutex.lock"
running() { [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null; }
if [ -x "$program" ] && running; then
  exec "$program" "$@"
fi

# What running needs; the test packages are scripts/test.sh's.
"$top/scripts/install-deps.sh" run

# Configured once: a change of the CMake lists later makes the build tool configure again itself.
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the release build in $build ..."
  mkdir -p "$build"
  log="$build/configure.log"
  # The program alone: no test programs (scripts/test.sh builds those in their own build).
  if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
# The build tool shows its own progress; up to date, it only looks at the files (well under a
# second) and the program starts.
if [ ! -x "$program" ]; then echo "Building the program in $build (the first build takes a while) ..."; fi
cmake --build "$build" -j "$(nproc)" --target vedidoz dspsim

# Started meanwhile by another start: hand the files over.
if running; then
  exec "$program" "$@"
fi

if [ -z "${VEDIDOZ_DSP_LINK_PORT:-}${VEDIDOZ_DSP_DISCOVERY_PORT:-}${VEDIDOZ_DSP_DISCOVERY_ADDRESS:-}" ]; then
  # No controller configured: the stand-in plays one on loopback, and discovery looks there.
  export VEDIDOZ_DSP_DISCOVERY_ADDRESS=127.0.0.1
  VEDIDOZ_DSP_DISCOVERY_PORT=$(shuf -i 20000-39999 -n 1)
  VEDIDOZ_DSP_LINK_PORT=$(shuf -i 40000-59999 -n 1)
  export VEDIDOZ_DSP_DISCOVERY_PORT VEDIDOZ_DSP_LINK_PORT
  "$build/tools/dspsim/dspsim" --name "Stand-in DSP" &
  sim=$!
  trap 'kill "$sim" 2>/dev/null || true' EXIT
  # The program runs beside this script rather than under it, so that a signal to the script
  # (SIGTERM, its terminal's SIGHUP, SIGINT, SIGQUIT) reaches the script at once. The script then
  # asks the program to end with SIGTERM, which the program takes as "Exit" (it saves its list,
  # with the files still pending, which the next start converts, and ends; SIGINT may still be
  # ignored in its first moments, as in any program started with "&"; the program takes SIGHUP
  # and SIGQUIT as SIGTERM too when they reach the whole process group), waits for it, ends the
  # stand-in and ends by the signal it got.
  # Killed alone, the script had left the program running (on SIGHUP without its stand-in).
  "$program" "$@" &
  prog=$!
  ended_by=
  for sig in TERM HUP INT QUIT; do
    # shellcheck disable=SC2064  # the signal's name is fixed now, the pid read when it comes
    trap "ended_by=$sig; kill -s TERM \"\$prog\" 2>/dev/null || true" "$sig"
  done
  status=0
  wait "$prog" || status=$?
  # A signal caught ends the wait at once: the program is still saving and ending.
  while [ -n "$ended_by" ] && kill -0 "$prog" 2>/dev/null; do
    status=0
    wait "$prog" || status=$?
  done
  if [ -n "$ended_by" ]; then
    kill "$sim" 2>/dev/null || true
    trap - EXIT "$ended_by"
    kill -s "$ended_by" "$$"
  fi
  exit "$status"
fi
exec "$program" "$@"
