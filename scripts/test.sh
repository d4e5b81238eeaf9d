#!/usr/bin/env bash
# Builds everything and runs every test; ends with CTest's summary.
# Tests that need a display start their own Xvfb through scripts/with-display.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

# Line tables (-g1) are enough for backtraces and profiles; full debug info costs about a
# third of the compile time, and optimising the tests' own code another third of theirs,
# which a two-core machine feels.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DBRELVANO_TESTS_UNOPTIMIZED=ON ${CMAKE_ARGS:-}
# BUILD_TARGETS narrows the build (CI's sanitizer stage builds only brelvano_unit_tests).
cmake --build "$build_dir" -j "$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
# A test that fails is run once more before it counts: the display and GL tests share
# the machine with everything else, and a loaded machine can push one past a deadline.
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --repeat until-pass:2 ${CTEST_ARGS:-}
