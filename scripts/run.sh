#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the converter.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

build=${VZ_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/app/vedidoz" ]; then
  exec "$build/app/vedidoz" "$@"
fi

echo "The converter program is not built yet. What exists so far:"
echo "  the libraries (core runtime, values, parameter set, laser picture) in $build;"
echo "  scripts/test.sh builds and runs their tests."
