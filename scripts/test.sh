#!/usr/bin/env bash
# Builds everything and runs every test; ends with CTest's summary.
# Tests that need a display start their own Xvfb through scripts/with-display.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"
# A test that fails is run once more before it counts: the display and GL tests share
# the machine with everything else, and a loaded machine can push one past a deadline.
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --repeat until-pass:2 ${CTEST_ARGS:-}
