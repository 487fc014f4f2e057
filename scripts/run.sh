#!/usr/bin/env bash
# Installs what is missing, builds the release build of the program (no tests) and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

build=${VZ_RELEASE_BUILD_DIR:-build/release}
# The program alone: no test programs (scripts/test.sh builds those in their own build).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF >/dev/null
if cmake --build "$build" --target help | grep -q '^vedidoz:'; then
  cmake --build "$build" -j "$(nproc)" --target vedidoz
else
  # No program target yet: the libraries, quietly.
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi

if [ -x "$build/app/vedidoz" ]; then
  if [ -z "${VEDIDOZ_DSP_LINK_PORT:-}${VEDIDOZ_DSP_DISCOVERY_PORT:-}${VEDIDOZ_DSP_DISCOVERY_ADDRESS:-}" ]; then
    # No controller configured: the stand-in plays one on loopback, and discovery looks there.
    export VEDIDOZ_DSP_DISCOVERY_ADDRESS=127.0.0.1
    VEDIDOZ_DSP_DISCOVERY_PORT=$(shuf -i 20000-39999 -n 1)
    VEDIDOZ_DSP_LINK_PORT=$(shuf -i 40000-59999 -n 1)
    export VEDIDOZ_DSP_DISCOVERY_PORT VEDIDOZ_DSP_LINK_PORT
    "$build/tools/dspsim/dspsim" --name "Stand-in DSP" &
    sim=$!
    trap 'kill "$sim" 2>/dev/null || true' EXIT
    status=0
    "$build/app/vedidoz" "$@" || status=$?
    exit "$status"
  fi
  exec "$build/app/vedidoz" "$@"
fi

echo "The converter program is not built yet. What exists so far:"
echo "  the libraries (core runtime, values, parameter set, laser picture) in $build;"
echo "  scripts/test.sh builds and runs their tests."
