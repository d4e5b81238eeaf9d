#!/usr/bin/env bash
# ThreadSanitizer run of the capture, capture-x11 and app tests that need no web view (labels
# unit and x11), in a build folder of its own. A third full build does not fit CI's budget,
# so this runs by hand, before changes to threads land. Fails on any report outside the
# libraries listed in scripts/tsan.supp (GLib, GTK, WebKit, Mesa and the like).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TSAN_BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
targets=(brelvano_capture_tests brelvano_capture_x11_tests brelvano_capture_x11_x11_tests
         brelvano_app_tests brelvano_app_x11_tests brelvano_app_net_tests brelvano_app_net_x11_tests)

# Under TSan our code runs several times slower: CTest's time-outs and the tests' own
# upper bounds on waits (read from BRELVANO_TEST_TIME_SCALE) grow by this factor. What a
# test counts and compares stays as it is.
scale=${TSAN_TIME_SCALE:-4}
export BRELVANO_TEST_TIME_SCALE=$scale

# CMAKE_ARGS: more arguments for the configure step (compiler launchers, say).
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELVANO_TSAN=ON -DBRELVANO_WITH_UI=OFF -DBRELVANO_BENCH=OFF \
  -DBRELVANO_TEST_TIMEOUT_SCALE="$scale" ${CMAKE_ARGS:-}
existing=()
for target in "${targets[@]}"; do
  if cmake --build "$build_dir" --target help | grep -q "^$target:"; then existing+=("$target"); fi
done
cmake --build "$build_dir" -j "$jobs" --target "${existing[@]}"

logs=$(mktemp -d)
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1 log_path=$logs/tsan"
# Newer kernels randomise more address bits than GCC 12's TSan can map: run without ASLR.
run=(ctest -j "$jobs" --output-on-failure -L 'unit|x11' -LE webkit)
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R "${run[@]}"); fi
status=0
for folder in capture capture-x11 app; do
  echo "tsan: $folder"
  "${run[@]}" --test-dir "$build_dir/$folder" || status=1
done

reports=$(cat "$logs"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
if [[ $reports -gt 0 ]]; then
  cat "$logs"/tsan.*
  echo "tsan: $reports report(s); full logs in $logs"
  exit 1
fi
echo "tsan: no reports ($SECONDS s)"
exit $status
