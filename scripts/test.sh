#!/usr/bin/env bash
# Installs what is missing, builds the test build (sanitizers, warnings as errors) and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# CI builds and runs everything through a path of some 200 bytes with spaces and Cyrillic letters
# (links to this checkout and to the shared folder beside it), so that a test which hands the
# program a raw path fails here before it lands. One run, not a second one: the script starts
# itself again from there.
if [[ -n "${CI:-}" && -z "${VZ_ODD_PATH:-}" ]]; then
  odd="$(mktemp -d)/w/Мои проекты/laser show tools/Лазерное шоу на площади/кадры и картинки/Новогодняя программа/копия 2026"
  mkdir -p "$odd"
  ln -s "$top" "$odd/vedidoz"
  if [[ -d "$top/../shared" ]]; then ln -s "$(cd "$top/../shared" && pwd -P)" "$odd/shared"; fi
  export VZ_ODD_PATH="$odd/vedidoz"
  echo "Building and testing from: $VZ_ODD_PATH (${#VZ_ODD_PATH} characters)"
  exec bash "$VZ_ODD_PATH/scripts/test.sh" "$@"
fi
cd "$top"

scripts/install-deps.sh

build=${VZ_TEST_BUILD_DIR:-build/test}
# Named from the logical path, so that CMake and the tests see the path as it was given.
[[ "$build" = /* ]] || build="$top/$build"
jobs=${VZ_JOBS:-$(nproc)}
# Line tables only (-g1): the sanitizers still name files and lines, at far less build time.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test -DVZ_SANITIZE=ON -DVZ_TEST_DEBUG_INFO=-g1
cmake --build "$build" -j "$jobs"

# No test may send a packet outside loopback: controller discovery looks there unless a test
# points it elsewhere on loopback itself.
export VEDIDOZ_DSP_DISCOVERY_ADDRESS=127.0.0.1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# Both end in abort(), so that the test program's crash handler names the test that was running
# (tests/support/crash_names.cpp; a brief shard names only the tests that fail).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}
# Each test program runs whole or in a few shards (cmake/VzBuild.cmake, vz_register_gtests), and the
# fuzz targets replay their seeds (fuzz_replay.*); a failing test is named in the shard's output.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The tracer's and the pipeline's results can change with the optimiser (a plane copy was seen
# dropped at -O1/-O2 where the sanitizer build kept it): their tests run on a release build too,
# built with clang, so that the project keeps building with both compilers and the golden
# pictures are checked against a second optimiser. The same tree builds the fuzz targets as
# libFuzzer programs (over its uninstrumented libraries), and each runs a few seconds over its
# seeds (fuzz/CMakeLists.txt).
release=${VZ_RELEASE_TEST_BUILD_DIR:-build/clang-release-tests}
[[ "$release" = /* ]] || release="$top/$release"
cmake -S "$top" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVZ_TESTS=ON -DVZ_GOLD=ON -DVZ_LIBFUZZER=ON
cmake --build "$release" -j "$jobs" --target vz_tracer_tests vz_pipeline_tests \
  vz_corpus_coverage_tests vz_svg_shown_tests fuzzers
ctest --test-dir "$release/tests/pipeline" --output-on-failure -j "$jobs" --timeout 600
# The sweep over the corpora's drawings (lost lines) runs in the release tree only.
ctest --test-dir "$release/tests/engine/corpus" --output-on-failure -j "$jobs" --timeout 600
# The SVG road's picture of a family of drawings, through Inkscape itself.
ctest --test-dir "$release/tests/engine/svgshown" --output-on-failure -j "$jobs" --timeout 600
ctest --test-dir "$release/tests/tracer" --output-on-failure -j "$jobs" --timeout 600
ctest --test-dir "$release/fuzz" --output-on-failure -j "$jobs" --timeout 600
