#!/usr/bin/env bash
# An hour (or --minutes M) of seeded random use of the real program under a private Xvfb with
# openbox: prints the memory, thread and file samples and the memory's slope after the warm-up.
# Arguments go to brelvano_soak: --minutes, --warmup-minutes, --sample-seconds, --seed.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build_dir=${BUILD_DIR:-build}
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DBRELVANO_TESTS_UNOPTIMIZED=ON
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target brelvano_soak brelvano
exec bash scripts/with-display.sh "$build_dir/app/brelvano_soak" "$@"
