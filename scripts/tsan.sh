#!/usr/bin/env bash
# Builds the ThreadSanitizer build and runs the tests of the threaded parts (clock, tasks, timers,
# locks, handle memory, sockets, the controller link, the threads that walk hidden lines and those
# that search overlaps) a few times; any report fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

build=${VZ_TSAN_BUILD_DIR:-build/tsan}
jobs=${VZ_JOBS:-$(nproc)}
rounds=${VZ_TSAN_ROUNDS:-3}
# Every test its own ctest entry, so that the tests of the threaded parts are picked by name below.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test -DVZ_TSAN=ON -DVZ_TEST_EACH_CASE=ON
# The value core's link check is picked by the names too ("Link"): its program is built for it.
cmake --build "$build" -j "$jobs" --target vz_platform_tests vz_system_tests vz_modules_tests \
  vz_controller_tests vz_pipeline_tests vz_values_tests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --repeat until-fail:"$rounds" \
  -R '(Task|Timer|Sock|Clock|Mutex|HMem|Thread|Event|WaitAny|Link|NetDsp|Cvt|Sequence|DspSim|RemoveHiddenLines|RemoveOverlaps|OverlapSearch.CompactCells|PointCells.Threads)'
