#!/usr/bin/env bash
# What busy terminals cost the real program against ffmpeg's x11grab, in one go:
# - BM_ThreeTopTerminalsWithStudioAgainstX11grab: three xterms running `top -d 0.2` Live at
#   1080p30 with Studio on its Live page, shown and then minimised, against x11grab;
# - BM_CounterRedrawnAgainstChangedPixels: an 8-digit counter, canvas pixels redrawn per
#   change against the pixels that changed;
# both under a private 3200x1800 Xvfb with openbox (the Presenter at 1:1 beside Studio);
# then BM_StillWindowsLiveAgainstX11grab (three still xterms) under the usual 1920x1080 one.
# Arguments go to each benchmark binary (e.g. --benchmark_counters_tabular=true).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${BUILD_DIR:-build}
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DBRELVANO_TESTS_UNOPTIMIZED=ON
fi
cmake --build "$build_dir" -j "${JOBS:-3}" --target brelvano_app_bench brelvano
bench=$build_dir/app/brelvano_app_bench
echo "terminal cost: $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "LP_NUM_THREADS ${LP_NUM_THREADS:-unset}, $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
BRELVANO_TEST_SCREEN=3200x1800x24 bash scripts/with-display.sh "$bench" \
  --benchmark_filter='BM_ThreeTopTerminalsWithStudioAgainstX11grab|BM_CounterRedrawnAgainstChangedPixels' "$@"
bash scripts/with-display.sh "$bench" --benchmark_filter='BM_StillWindowsLiveAgainstX11grab' "$@"
